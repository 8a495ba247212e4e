#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// Keeps the calls of one VK client under VK's per-token limit of N requests in any rolling
// second, whatever thread makes them. VK counts a request when it arrives, which is some time
// after it left and before its answer came back; so a turn is timed from the answer of the
// request N turns back, never from its start: however late that one arrived, the new one
// arrives a window after it. Callers go in the order they asked; waits happen outside the
// lock, so one waiting thread holds up no other.
class CallPacer {
public:
    using Clock = std::function<double()>; // monotonic seconds
    using Sleeper = std::function<void(double seconds)>;

    static constexpr int DEFAULT_CALLS_PER_SECOND = 3;
    // One second, and a little more for the server's own clock.
    static constexpr double WINDOW_SECONDS = 1.05;

    // One request's turn: its end (answer or failure) is counted when it goes out of scope,
    // or at answered().
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        ~Turn() { answered(); }
        void answered();

    private:
        friend class CallPacer;
        Turn(CallPacer* pacer, std::uint64_t ticket) : m_pacer(pacer), m_ticket(ticket) {}
        CallPacer* m_pacer = nullptr;
        std::uint64_t m_ticket = 0;
    };

    // calls_per_second 0 switches pacing off. Without a clock or sleeper the steady clock
    // and VkService::sleep_seconds serve.
    explicit CallPacer(int calls_per_second = DEFAULT_CALLS_PER_SECOND, Clock clock = {},
                       Sleeper sleeper = {});

    int calls_per_second() const;

    // Blocks until one more request may leave; keep the turn until its answer is in. A
    // stopping thread (its HTTP cancel flag set) gets its turn at once: its call then fails
    // as cancelled without being sent.
    [[nodiscard]] Turn wait_turn();

    // QUILLMAR_VK_CALLS_PER_SECOND when it holds a whole number from 0 up, else the default.
    static int configured_calls_per_second();

private:
    void answer(std::uint64_t ticket);

    struct Sent {
        std::uint64_t ticket = 0;
        std::optional<double> answered_at;
    };

    mutable std::mutex m_mutex;
    const int m_limit;
    Clock m_clock;
    Sleeper m_sleeper;
    std::uint64_t m_next_ticket = 0;
    std::deque<std::uint64_t> m_waiting; // tickets of the callers waiting, in the order they came
    std::deque<Sent> m_sent;             // the last m_limit requests sent, oldest first
};

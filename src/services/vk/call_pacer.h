#pragma once

#include <deque>
#include <functional>
#include <mutex>

// Keeps the calls of one VK client under VK's per-token limit: at most N calls start within
// any rolling window, whatever thread makes them. Each caller waits its turn in the order it
// asked; the wait happens outside the lock, so one waiting thread holds up no other.
class CallPacer {
public:
    using Clock = std::function<double()>; // monotonic seconds
    using Sleeper = std::function<void(double seconds)>;

    static constexpr int DEFAULT_CALLS_PER_SECOND = 3;
    // One second, and a little more: a call reaches the server somewhat after it left, by a
    // time that varies from call to call, and the server counts arrivals.
    static constexpr double WINDOW_SECONDS = 1.05;

    // calls_per_second 0 switches pacing off. Without a clock or sleeper the steady clock
    // and VkService::sleep_seconds serve.
    explicit CallPacer(int calls_per_second = DEFAULT_CALLS_PER_SECOND, Clock clock = {},
                       Sleeper sleeper = {});

    int calls_per_second() const;

    // Blocks until one more call fits into the window, and counts it.
    void wait_turn();

    // QUILLMAR_VK_CALLS_PER_SECOND when it holds a whole number from 0 up, else the default.
    static int configured_calls_per_second();

private:
    mutable std::mutex m_mutex;
    const int m_limit;
    Clock m_clock;
    Sleeper m_sleeper;
    std::deque<double> m_starts; // the last m_limit start times, ascending
};

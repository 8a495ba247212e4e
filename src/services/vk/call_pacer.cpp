#include "call_pacer.h"

#include "http_client.h"
#include "vk_service.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// How long a caller sleeps between looks while the request it waits for has no answer yet,
// or another caller goes first.
constexpr double LOOK_AGAIN_SECONDS = 0.01;

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

CallPacer::Turn::Turn(Turn&& other) noexcept
    : m_pacer(std::exchange(other.m_pacer, nullptr)), m_ticket(other.m_ticket) {}

void CallPacer::Turn::answered() {
    if (m_pacer)
        std::exchange(m_pacer, nullptr)->answer(m_ticket);
}

CallPacer::CallPacer(int calls_per_second, Clock clock, Sleeper sleeper)
    : m_limit(std::max(0, calls_per_second)),
      m_clock(clock ? std::move(clock) : Clock(steady_seconds)),
      m_sleeper(sleeper ? std::move(sleeper) : Sleeper(VkService::sleep_seconds)) {}

int CallPacer::calls_per_second() const {
    const std::lock_guard lock(m_mutex);
    return m_limit;
}

CallPacer::Turn CallPacer::wait_turn() {
    std::unique_lock lock(m_mutex);
    if (m_limit == 0)
        return {};
    const std::uint64_t ticket = m_next_ticket++;
    m_waiting.push_back(ticket);
    for (;;) {
        double wait = LOOK_AGAIN_SECONDS;
        if (m_waiting.front() == ticket) {
            if (m_sent.size() < static_cast<size_t>(m_limit))
                break;
            if (const std::optional<double> answered = m_sent.front().answered_at) {
                wait = *answered + WINDOW_SECONDS - m_clock();
                if (wait <= 0)
                    break;
            }
        }
        lock.unlock();
        m_sleeper(wait);
        const bool stopping = http::thread_cancel_requested();
        lock.lock();
        if (stopping) {
            m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
            return {};
        }
    }
    m_waiting.pop_front();
    m_sent.push_back({ticket, std::nullopt});
    while (m_sent.size() > static_cast<size_t>(m_limit))
        m_sent.pop_front();
    return {this, ticket};
}

void CallPacer::answer(std::uint64_t ticket) {
    const std::lock_guard lock(m_mutex);
    const auto sent = std::find_if(m_sent.begin(), m_sent.end(),
                                   [ticket](const Sent& one) { return one.ticket == ticket; });
    if (sent != m_sent.end())
        sent->answered_at = m_clock();
}

int CallPacer::configured_calls_per_second() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLMAR_VK_CALLS_PER_SECOND", &ok);
    return ok && value >= 0 ? value : DEFAULT_CALLS_PER_SECOND;
}

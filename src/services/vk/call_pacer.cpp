#include "call_pacer.h"

#include "vk_service.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

CallPacer::CallPacer(int calls_per_second, Clock clock, Sleeper sleeper)
    : m_limit(std::max(0, calls_per_second)),
      m_clock(clock ? std::move(clock) : Clock(steady_seconds)),
      // A stopping worker does not sit out its turn; its call then fails at once as cancelled.
      m_sleeper(sleeper ? std::move(sleeper) : Sleeper(VkService::sleep_seconds)) {}

int CallPacer::calls_per_second() const {
    const std::lock_guard lock(m_mutex);
    return m_limit;
}

void CallPacer::wait_turn() {
    double now = 0;
    double start = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_limit == 0)
            return;
        now = m_clock();
        start = now;
        // Turns are handed out in order, so the oldest kept start bounds the next one.
        if (m_starts.size() == static_cast<size_t>(m_limit))
            start = std::max(now, m_starts.front() + WINDOW_SECONDS);
        m_starts.push_back(start);
        if (m_starts.size() > static_cast<size_t>(m_limit))
            m_starts.pop_front();
    }
    if (start > now)
        m_sleeper(start - now);
}

int CallPacer::configured_calls_per_second() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLMAR_VK_CALLS_PER_SECOND", &ok);
    return ok && value >= 0 ? value : DEFAULT_CALLS_PER_SECOND;
}

#include "call_pacer.h"

#include "http_client.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sleeps in short steps so that stopping the thread is not held up by a wait for a turn;
// the call after it then fails at once as cancelled.
void sleep_unless_cancelled(double seconds) {
    using namespace std::chrono;
    const auto until =
        steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    while (!http::thread_cancel_requested()) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(20)));
    }
}

} // namespace

CallPacer::CallPacer(int calls_per_second, Clock clock, Sleeper sleeper)
    : m_limit(std::max(0, calls_per_second)),
      m_clock(clock ? std::move(clock) : Clock(steady_seconds)),
      m_sleeper(sleeper ? std::move(sleeper) : Sleeper(sleep_unless_cancelled)) {}

void CallPacer::set_calls_per_second(int calls_per_second) {
    const std::lock_guard lock(m_mutex);
    m_limit = std::max(0, calls_per_second);
    while (m_starts.size() > static_cast<size_t>(m_limit))
        m_starts.pop_front();
}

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

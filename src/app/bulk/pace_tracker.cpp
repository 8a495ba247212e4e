#include "pace_tracker.h"

#include "run_estimate.h"

#include <QElapsedTimer>
#include <QLocale>
#include <cmath>
#include <memory>

PaceTracker::PaceTracker(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] {
            return timer->elapsed();
        };
    }
}

void PaceTracker::start(int total) {
    m_total = total;
    m_samples.clear();
    m_samples.push_back({m_clock(), 0});
}

void PaceTracker::record(int processed) {
    const qint64 now = m_clock();
    m_samples.push_back({now, processed});
    // Keep one sample at or before the window's start, so the window is measured whole.
    while (m_samples.size() > 2 && m_samples[1].at_ms <= now - WINDOW_MS)
        m_samples.pop_front();
}

std::optional<double> PaceTracker::pairs_per_second() const {
    if (m_samples.size() < 2)
        return std::nullopt;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    const qint64 span = last.at_ms - first.at_ms;
    if (span < MIN_SPAN_MS || last.processed <= first.processed)
        return std::nullopt;
    return (last.processed - first.processed) * 1000.0 / double(span);
}

std::optional<int> PaceTracker::seconds_left() const {
    const std::optional<double> pace = pairs_per_second();
    if (!pace)
        return std::nullopt;
    const int left = std::max(0, m_total - m_samples.back().processed);
    return int(std::lround(left / *pace));
}

QString PaceTracker::status_text() const {
    const std::optional<double> pace = pairs_per_second();
    if (!pace)
        return {};
    return QLocale(QLocale::Russian).toString(*pace, 'f', 1) + QStringLiteral(" пар/с, осталось ") +
           run_estimate::duration_text(*seconds_left());
}

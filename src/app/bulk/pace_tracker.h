#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <optional>

// The pace of a running bulk run from its progress reports: pairs per second over the last
// WINDOW_MS and the time left at that pace, for the status bar.
class PaceTracker {
public:
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;
    static constexpr qint64 WINDOW_MS = 20000;
    // Less than this much progress time gives no pace yet.
    static constexpr qint64 MIN_SPAN_MS = 1000;

    explicit PaceTracker(Clock clock = {});

    // A new run of total pairs, none done yet.
    void start(int total);
    void record(int processed);

    std::optional<double> pairs_per_second() const;
    std::optional<int> seconds_left() const;
    // "1,5 пар/с, осталось около 3 мин"; empty until a pace is known.
    QString status_text() const;

private:
    struct Sample {
        qint64 at_ms;
        int processed;
    };
    Clock m_clock;
    std::deque<Sample> m_samples;
    int m_total = 0;
};

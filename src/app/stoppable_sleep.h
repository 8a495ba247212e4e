#pragma once

#include <QDeadlineTimer>
#include <QThread>
#include <atomic>

// Sleeps for `seconds` unless `stop` is set first; returns whether it slept the whole time.
// Polls the flag, so a stop is seen within a few milliseconds.
inline bool sleep_unless_stopped(double seconds, const std::atomic<bool>& stop) {
    const QDeadlineTimer deadline(qint64(seconds * 1000.0));
    while (!stop.load()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return true;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 10)));
    }
    return false;
}

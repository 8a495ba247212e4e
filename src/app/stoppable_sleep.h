#pragma once

#include "vk_batch.h"
#include "vk_service.h"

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

// A worker's batch caller: its retry pauses through `sleeper`, a wait cut short (no further
// call) once the worker is asked to stop, and its warnings to `warn`.
inline VkBatchCaller worker_batch_caller(VkApiHandle api, VkService::Sleeper sleeper,
                                         const std::atomic<bool>& stop_requested,
                                         VkBatchCaller::Warn warn, bool batching) {
    return VkBatchCaller(
        std::move(api),
        [sleeper = std::move(sleeper), &stop_requested](double seconds) {
            sleeper(seconds);
            return !stop_requested;
        },
        std::move(warn), batching);
}

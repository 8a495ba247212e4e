#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

// One blocking job (VK calls, downloads) on a thread of its own, so the window keeps
// painting. The job receives a stop flag: it is also the thread's HTTP cancel flag, so
// stop() cuts a transfer in flight short, and the job checks it between steps. Results go
// back to the GUI thread with QMetaObject::invokeMethod(receiver, ..., Qt::QueuedConnection);
// a receiver destroyed meanwhile drops them.
class WorkerThread {
public:
    using Job = std::function<void(const std::atomic<bool>& stop_requested)>;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts job; a job still running is stopped and joined first.
    void start(Job job);
    bool is_running() const;
    // Asks the job to stop without waiting.
    void request_stop();
    bool stop_requested() const { return m_stop->load(); }
    // Asks the job to stop and waits for its thread; false if it outlived timeout_ms.
    bool stop(unsigned long timeout_ms = ULONG_MAX);

private:
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};

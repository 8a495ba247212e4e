#include "worker_thread.h"

#include "http_client.h"

WorkerThread::~WorkerThread() {
    stop();
}

void WorkerThread::start(Job job) {
    stop();
    // A fresh flag: a job that is late to notice an earlier stop must not see it cleared.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    m_thread.reset(QThread::create([stop = m_stop, job = std::move(job)] {
        http::set_thread_cancel_flag(stop.get());
        job(*stop);
        http::set_thread_cancel_flag(nullptr);
    }));
    m_thread->start();
}

bool WorkerThread::is_running() const {
    return m_thread && m_thread->isRunning();
}

void WorkerThread::request_stop() {
    m_stop->store(true);
}

bool WorkerThread::stop(unsigned long timeout_ms) {
    if (!m_thread)
        return true;
    request_stop();
    const bool finished = timeout_ms == ULONG_MAX
                              ? m_thread->wait()
                              : m_thread->wait(QDeadlineTimer(qint64(timeout_ms)));
    if (!finished)
        return false;
    m_thread.reset();
    return true;
}

#include "background_sync.h"

#include "disk_sync.h"

BackgroundSync::BackgroundSync(int fd) : m_fd(fd), m_thread([this] { run(); }) {}

BackgroundSync::~BackgroundSync() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundSync::request() {
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_wake.notify_one();
}

void BackgroundSync::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_requested || m_stopping; });
        if (!m_requested)
            return;
        m_requested = false;
        lock.unlock();
        sync_to_disk(m_fd);
        lock.lock();
    }
}

#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Pushes a file's written data past the operating system's cache on a thread of its own, so
// the writer never waits for the disk (a sync takes milliseconds; a line takes microseconds).
// Requests that come while a sync runs are served by one more sync.
class BackgroundSync {
public:
    // fd: an open file's descriptor, kept open until this object is gone.
    explicit BackgroundSync(int fd);
    // Serves a pending request, then ends the thread.
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    void request();

private:
    void run();

    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    std::thread m_thread;
};

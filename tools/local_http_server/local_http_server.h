#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <thread>

namespace local_http {

// An HTTP server on 127.0.0.1 with its own listener thread: the life cycle that the local
// stand-ins for VK and for the release forge share.
class Server {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on `port` (0: any free one) and returns the port; GET requests, and POST ones
    // when `accept_post`, go to `handler` on the server's threads. Throws std::runtime_error
    // naming `what` when the port cannot be bound or the server already runs.
    int start(const char* what, int port, Handler handler, bool accept_post);
    // Ends every wait() under way, stops listening and joins the listener; nothing when not
    // running.
    void stop();
    // A reply's scripted pause: up to `milliseconds`, ended early when the server stops;
    // false when it was.
    bool wait(int milliseconds);
    bool running() const { return m_server != nullptr; }
    int port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_listener;
    std::atomic<bool> m_listener_done = false;
    std::atomic<int> m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace local_http

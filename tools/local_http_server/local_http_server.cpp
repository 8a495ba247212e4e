#include "local_http_server.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace local_http {

namespace {

constexpr char HOST[] = "127.0.0.1";

} // namespace

Server::~Server() {
    stop();
}

int Server::start(const char* what, int port, Handler handler, bool accept_post) {
    if (m_server)
        throw std::runtime_error(std::string(what) + " is already running");
    auto server = std::make_unique<httplib::Server>();
#ifndef _WIN32
    // httplib's default also sets SO_REUSEPORT, which would let a second server share a
    // busy port instead of failing to listen.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
#endif
    // stop() waits for idle kept-alive connections; keep that wait short.
    server->set_keep_alive_timeout(1);
    // Without it every answer waits on the client's delayed acknowledgement (tens of ms).
    server->set_tcp_nodelay(true);
    server->Get(".*", handler);
    if (accept_post) {
        // Read through a content reader, the body is not held to httplib's 8 KiB limit of form
        // bodies: VK takes far longer ones (an execute of 25 calls on many chats).
        server->Post(".*", [handler](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& read) {
            httplib::Request whole = req;
            read([&whole](const char* data, size_t length) {
                whole.body.append(data, length);
                return true;
            });
            handler(whole, res);
        });
    }

    const int bound =
        port == 0 ? server->bind_to_any_port(HOST) : (server->bind_to_port(HOST, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error(std::string(what) +
                                 " cannot listen on 127.0.0.1:" + std::to_string(port));
    m_port = bound;
    m_listener_done = false;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    m_server = std::move(server);
    m_listener = std::thread([this] {
        m_server->listen_after_bind();
        m_listener_done = true;
    });
    // stop() only reaches a server that is already running.
    while (!m_server->is_running() && !m_listener_done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void Server::stop() {
    if (!m_server)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server->stop();
    m_listener.join();
    m_server.reset();
    m_port = 0;
}

bool Server::wait(int milliseconds) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return m_stopping; });
}

} // namespace local_http

#include "serve_until_interrupted.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

namespace local_http {

namespace {

std::atomic<bool> interrupted = false;

extern "C" void on_signal(int) {
    interrupted = true;
}

} // namespace

std::optional<int> port_from_text(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

int serve_until_interrupted(const char* program, const std::function<QString()>& start,
                            const std::function<void()>& stop) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    QString announcement;
    try {
        announcement = start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
    std::printf("%s\n", qPrintable(announcement));
    std::fflush(stdout);

    while (!interrupted)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop();
    return 0;
}

} // namespace local_http

// vk_sandbox: serves the demo account on 127.0.0.1 until interrupted.
#include "vk_sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

namespace {

std::atomic<bool> interrupted = false;

extern "C" void on_signal(int) {
    interrupted = true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vk_sandbox"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local stand-in for the VK API and its sign-in pages, with a demo account."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"),
                                         QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                         QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption token_option(QStringLiteral("token"),
                                          QStringLiteral("Access token of the demo account."),
                                          QStringLiteral("token"), QStringLiteral("sandbox-token"));
    const QCommandLineOption chats_option(
        QStringLiteral("chats"), QStringLiteral("Number of group chats of the account."),
        QStringLiteral("count"), QString::number(vk_sandbox::DEMO_CHAT_COUNT));
    parser.addOption(port_option);
    parser.addOption(token_option);
    parser.addOption(chats_option);
    parser.process(app);

    bool port_ok = false;
    const int port = parser.value(port_option).toInt(&port_ok);
    if (!port_ok || port < 0 || port > 65535) {
        std::fprintf(stderr, "vk_sandbox: invalid port: %s\n",
                     qPrintable(parser.value(port_option)));
        return 2;
    }
    const QString token = parser.value(token_option);
    bool chats_ok = false;
    const int chat_count = parser.value(chats_option).toInt(&chats_ok);
    if (!chats_ok || chat_count < 0) {
        std::fprintf(stderr, "vk_sandbox: invalid chat count: %s\n",
                     qPrintable(parser.value(chats_option)));
        return 2;
    }

    vk_sandbox::Sandbox sandbox;
    sandbox.seed_demo_account(token, chat_count);
    sandbox.set_oauth_token(token);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        sandbox.start(port);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vk_sandbox: %s\n", error.what());
        return 1;
    }
    std::printf("VK sandbox: %s\n", qPrintable(sandbox.oauth_url()));
    std::fflush(stdout);

    while (!interrupted)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sandbox.stop();
    return 0;
}

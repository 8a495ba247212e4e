// vk_sandbox: serves the demo account on 127.0.0.1 until interrupted.
#include "serve_until_interrupted.h"
#include "vk_sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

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
    const QCommandLineOption rate_option(
        QStringLiteral("rate-limit"),
        QStringLiteral("Requests per second per token before error 6 (0: no limit)."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption captcha_option(
        QStringLiteral("captcha-after"),
        QStringLiteral("VK's captcha after this many actions, and again after as many more "
                       "(0: none; the key is qm42)."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption captcha_page_option(
        QStringLiteral("captcha-page"),
        QStringLiteral("The captcha as VK's newer page (\"Я не робот\") instead of a picture."));
    parser.addOption(port_option);
    parser.addOption(captcha_option);
    parser.addOption(captcha_page_option);
    parser.addOption(token_option);
    parser.addOption(chats_option);
    parser.addOption(rate_option);
    parser.process(app);

    const std::optional<int> port = local_http::port_from_text(parser.value(port_option));
    if (!port) {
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
    bool rate_ok = false;
    const int rate_limit = parser.value(rate_option).toInt(&rate_ok);
    if (!rate_ok || rate_limit < 0) {
        std::fprintf(stderr, "vk_sandbox: invalid rate limit: %s\n",
                     qPrintable(parser.value(rate_option)));
        return 2;
    }

    bool captcha_ok = false;
    const int captcha_after = parser.value(captcha_option).toInt(&captcha_ok);
    if (!captcha_ok || captcha_after < 0) {
        std::fprintf(stderr, "vk_sandbox: invalid captcha count: %s\n",
                     qPrintable(parser.value(captcha_option)));
        return 2;
    }

    vk_sandbox::Sandbox sandbox;
    sandbox.seed_demo_account(token, chat_count);
    sandbox.set_oauth_token(token);
    sandbox.set_rate_limit(rate_limit);
    vk_sandbox::Throttles throttles;
    throttles.captcha_after = captcha_after;
    throttles.captcha_every = captcha_after;
    throttles.captcha_page = parser.isSet(captcha_page_option);
    sandbox.set_throttles(throttles);
    return local_http::serve_until_interrupted(
        "vk_sandbox",
        [&]() -> QString {
            sandbox.start(*port);
            return QStringLiteral("VK sandbox: ") + sandbox.oauth_url();
        },
        [&] { sandbox.stop(); });
}

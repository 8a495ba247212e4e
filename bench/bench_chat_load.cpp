// Chat load of 10,000 conversations (50 pages of 200) from the local VK sandbox:
// the window's load_chats() until the tabs are filled, against the raw fetch of the same
// pages by the API client alone. Each side runs in a process of its own so that its peak
// memory is its own.
#include "temporary_data_dir.h"
#include "vk_api_client.h"
#include "vk_sandbox.h"
#include "vu_zidu_vevuvuv.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

constexpr int CHAT_COUNT = 10000;
constexpr auto TOKEN = "bench-token";

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Prints "<milliseconds> <peak memory growth in KiB> <chats>" for the parent to read.
void report(qint64 elapsed_ms, long rss_before, qsizetype chats) {
    std::printf("%lld %ld %lld\n", static_cast<long long>(elapsed_ms), peak_rss_kb() - rss_before,
                static_cast<long long>(chats));
}

int raw_fetch(const QString& api_url) {
    const VkApiClient client(QString::fromLatin1(TOKEN), api_url);
    const long rss_before = peak_rss_kb();
    QElapsedTimer timer;
    timer.start();
    qsizetype received = 0;
    QList<QJsonValue> pages;
    for (int offset = 0; offset < CHAT_COUNT; offset += 200) {
        const QJsonValue page = client.call(QStringLiteral("messages.getConversations"),
                                            {{QStringLiteral("count"), QStringLiteral("200")},
                                             {QStringLiteral("filter"), QStringLiteral("all")},
                                             {QStringLiteral("offset"), QString::number(offset)}});
        received += page.toObject().value(QStringLiteral("items")).toArray().size();
        pages.append(page);
    }
    report(timer.elapsed(), rss_before, received);
    return 0;
}

int window_load(int argc, char** argv, const QString& api_url) {
    QApplication app(argc, argv);
    const auto data_dir = test_support::use_temporary_data_dir();
    VuZiduVevuvuv window;
    window.token = QString::fromLatin1(TOKEN);
    window.vk = std::make_shared<VkApiClient>(*window.token, api_url);
    window.set_ui_state(true);
    window.show();
    QApplication::processEvents();

    const long rss_before = peak_rss_kb();
    QElapsedTimer timer;
    timer.start();
    window.load_chats();
    QApplication::processEvents();
    report(timer.elapsed(), rss_before, window.chats.size());
    return 0;
}

struct Figures {
    double ms = 0;
    long rss_kb = 0;
    long long chats = 0;
};

Figures run_side(const QString& program, const QString& side, const QString& api_url) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {side, api_url});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed\n", qPrintable(side));
        std::exit(1);
    }
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    return {parts.value(0).toDouble(), parts.value(1).toLong(), parts.value(2).toLongLong()};
}

} // namespace

int main(int argc, char** argv) {
    // Measures the program's own work, not VK's rate limit (the children inherit it).
    qputenv("QUILLMAR_VK_CALLS_PER_SECOND", "0");
    if (argc == 3 && qstrcmp(argv[1], "--raw") == 0)
        return raw_fetch(QString::fromUtf8(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--window") == 0)
        return window_load(argc, argv, QString::fromUtf8(argv[2]));

    QCoreApplication app(argc, argv);
    vk_sandbox::Sandbox sandbox;
    sandbox.add_token(QString::fromLatin1(TOKEN));
    const char* markers[] = {"QM офис", "QM розница", "QM склад", "QM кофейни", "Склад"};
    for (int i = 0; i < CHAT_COUNT; ++i) {
        vk_sandbox::Chat chat;
        chat.title = QStringLiteral("Чат %1 %2").arg(i).arg(QString::fromUtf8(markers[i % 5]));
        sandbox.add_chat(chat);
    }
    sandbox.start();

    const QString self = QCoreApplication::applicationFilePath();
    constexpr int RUNS = 3;
    Figures raw, window;
    for (int run = 0; run < RUNS; ++run) {
        const Figures r = run_side(self, QStringLiteral("--raw"), sandbox.api_url());
        const Figures w = run_side(self, QStringLiteral("--window"), sandbox.api_url());
        if (r.chats != CHAT_COUNT || w.chats != CHAT_COUNT) {
            std::fprintf(stderr, "expected %d chats, raw %lld, window %lld\n", CHAT_COUNT, r.chats,
                         w.chats);
            return 1;
        }
        // Best of the runs: the least disturbed by the rest of the machine.
        if (run == 0 || r.ms < raw.ms)
            raw = r;
        if (run == 0 || w.ms < window.ms)
            window = w;
    }
    std::printf("chat load, %d conversations in %d pages (best of %d)\n", CHAT_COUNT,
                CHAT_COUNT / 200, RUNS);
    std::printf("  raw client fetch : %8.0f ms  peak memory +%6ld KiB\n", raw.ms, raw.rss_kb);
    std::printf("  window load_chats: %8.0f ms  peak memory +%6ld KiB\n", window.ms, window.rss_kb);
    std::printf("  ratio window/raw : %8.2f x time, %.2f x memory\n", window.ms / raw.ms,
                double(window.rss_kb) / double(std::max(1L, raw.rss_kb)));
    return 0;
}

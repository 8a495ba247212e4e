// Chat load of 1,000, 10,000 and 20,000 group chats from the VK sandbox, which runs as a
// program of its own so its memory counts nowhere. Window side: the whole program started
// with a saved token, until its tabs are filled. Raw side: the API client alone fetching and
// parsing the same pages. Every run is a fresh process; the two sides alternate in pairs.
// With --limited: 20,000 chats under the sandbox's limit of 3 requests per second with the
// pacer on, as the program runs: the whole program batched (up to 25 pages a request)
// against one page a request.
#include "chat_tabs.h"
#include "session.h"
#include "spread.h"
#include "temporary_data_dir.h"
#include "vk_api_client.h"
#include "vu_zidu_vevuvuv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

constexpr auto TOKEN = "bench-token";
constexpr int PAGE_SIZE = 200;

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Prints "<milliseconds> <whole-process peak memory in KiB> <items>" for the parent.
void report(qint64 elapsed_ms, qsizetype items) {
    std::printf("%lld %ld %lld\n", static_cast<long long>(elapsed_ms), peak_rss_kb(),
                static_cast<long long>(items));
}

int raw_fetch(const QString& api_url) {
    const VkApiClient client(QString::fromLatin1(TOKEN), api_url);
    QElapsedTimer timer;
    timer.start();
    qsizetype received = 0;
    for (qsizetype total = 1; received < total;) {
        VkParams params{{QStringLiteral("count"), QString::number(PAGE_SIZE)},
                        {QStringLiteral("filter"), QStringLiteral("all")}};
        if (received > 0)
            params.append({QStringLiteral("offset"), QString::number(received)});
        const QJsonObject page =
            client.call(QStringLiteral("messages.getConversations"), params).toObject();
        const qsizetype items = page.value(QLatin1String("items")).toArray().size();
        if (items == 0)
            break;
        received += items;
        total = page.value(QLatin1String("count")).toInteger();
    }
    report(timer.elapsed(), received);
    return 0;
}

int window_load(int argc, char** argv, const QString& api_url) {
    qputenv("QUILLMAR_VK_API_URL", api_url.toUtf8());
    QApplication app(argc, argv);
    const auto data_dir = test_support::use_temporary_data_dir();
    QDir().mkpath(APP_DATA_DIR());
    QFile token_file(TOKEN_FILE());
    if (!token_file.open(QIODevice::WriteOnly) ||
        token_file.write(R"({"token": "bench-token", "expiration_time": 0, "encrypted": false})") <
            0)
        return 1;
    token_file.close();

    Session session;
    VuZiduVevuvuv window(session);
    window.show();
    QElapsedTimer timer;
    qint64 elapsed = -1;
    QObject::connect(&session.chat_loader(), &ChatLoader::finished, &app, [&] {
        // The tabs are filled once the list has been painted with the new rows.
        QApplication::processEvents();
        elapsed = timer.elapsed();
        QApplication::quit();
    });
    timer.start();
    QApplication::exec();
    report(elapsed, window.findChild<ChatTabs*>()->chats().size());
    return elapsed < 0 ? 1 : 0;
}

struct Figures {
    double ms = 0;
    double rss_mb = 0;
    long long items = 0;
};

Figures
run_side(const QString& side, const QString& api_url,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {side, api_url});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed\n", qPrintable(side));
        std::exit(1);
    }
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    return {parts.value(0).toDouble(), parts.value(1).toDouble() / 1024.0,
            parts.value(2).toLongLong()};
}

// The sandbox program serving an account with chat_count chats; returns its API address.
QString start_sandbox(QProcess& sandbox, int chat_count, int rate_limit = 0) {
    sandbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sandbox.start(QStringLiteral(VK_SANDBOX_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"),
                   QString::fromLatin1(TOKEN), QStringLiteral("--chats"),
                   QString::number(chat_count), QStringLiteral("--rate-limit"),
                   QString::number(rate_limit)});
    if (!sandbox.waitForReadyRead(120000)) {
        std::fprintf(stderr, "the sandbox did not start\n");
        std::exit(1);
    }
    const QRegularExpressionMatch address =
        QRegularExpression(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"))
            .match(QString::fromUtf8(sandbox.readLine()));
    if (!address.hasMatch()) {
        std::fprintf(stderr, "the sandbox gave no address\n");
        std::exit(1);
    }
    return address.captured(1) + QStringLiteral("/method/");
}

void print_row(const char* what, const Spread& s, const char* unit) {
    std::printf("  %-26s median %8.2f %s  (min %8.2f, max %8.2f)\n", what, s.median, unit, s.min,
                s.max);
}

// 20,000 chats under VK's limit: the window batched and not, interleaved in pairs.
int limited_load(int pairs) {
    constexpr int chat_count = 20000;
    constexpr int limit = 3;
    QProcess sandbox;
    const QString api_url = start_sandbox(sandbox, chat_count, limit);
    const auto environment = [&](bool batching) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLMAR_VK_CALLS_PER_SECOND"), QString::number(limit));
        env.insert(QStringLiteral("QUILLMAR_VK_BATCH"),
                   batching ? QStringLiteral("1") : QStringLiteral("0"));
        return env;
    };
    QList<double> batched, single, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        Figures runs[2];
        for (const bool batching : {pair % 2 == 0, pair % 2 != 0}) {
            QThread::msleep(1100); // the server's window empties
            runs[batching] = run_side(QStringLiteral("--window"), api_url, environment(batching));
            if (runs[batching].items != chat_count) {
                std::fprintf(stderr, "expected %d chats, got %lld\n", chat_count,
                             runs[batching].items);
                return 1;
            }
        }
        batched.append(runs[1].ms);
        single.append(runs[0].ms);
        ratios.append(runs[0].ms / std::max(1.0, runs[1].ms));
    }
    sandbox.terminate();
    sandbox.waitForFinished(30000);
    std::printf("chat load: %d chats to filled tabs, sandbox limit %d requests/s, pacer on, %d "
                "interleaved pairs\n",
                chat_count, limit, pairs);
    print_row("batched (target <= 3 s)", spread_of(batched), "ms");
    print_row("one page a request", spread_of(single), "ms");
    print_row("speed-up (pairs)", spread_of(ratios), "x ");
    return 0;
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 2 && qstrcmp(argv[1], "--limited") == 0)
        return limited_load(argc == 3 ? std::atoi(argv[2]) : 3);
    const int pairs = argc == 3 && qstrcmp(argv[1], "--pairs") == 0 ? std::atoi(argv[2]) : 10;

    std::printf("chat load: whole program with a saved token until the tabs are filled, against "
                "the raw client fetch; %d interleaved pairs per size\n",
                pairs);
    QList<std::pair<int, double>> peak_by_size;
    for (const int chat_count : {1000, 10000, 20000}) {
        QProcess sandbox;
        const QString api_url = start_sandbox(sandbox, chat_count);
        QList<double> raw_ms, window_ms, ratios, raw_rss, window_rss;
        for (int pair = 0; pair < pairs; ++pair) {
            // Alternate which side goes first, so neither always meets a warmer server.
            Figures raw, window;
            if (pair % 2 == 0) {
                raw = run_side(QStringLiteral("--raw"), api_url);
                window = run_side(QStringLiteral("--window"), api_url);
            } else {
                window = run_side(QStringLiteral("--window"), api_url);
                raw = run_side(QStringLiteral("--raw"), api_url);
            }
            if (window.items != chat_count || raw.items < chat_count) {
                std::fprintf(stderr, "expected %d chats: window %lld, raw %lld conversations\n",
                             chat_count, window.items, raw.items);
                return 1;
            }
            raw_ms.append(raw.ms);
            window_ms.append(window.ms);
            ratios.append(window.ms / std::max(1.0, raw.ms));
            raw_rss.append(raw.rss_mb);
            window_rss.append(window.rss_mb);
        }
        sandbox.terminate();
        sandbox.waitForFinished(30000);

        std::printf("%d chats (%d pages)\n", chat_count, (chat_count + PAGE_SIZE - 1) / PAGE_SIZE);
        print_row("raw fetch", spread_of(raw_ms), "ms");
        print_row("window to filled tabs", spread_of(window_ms), "ms");
        print_row("ratio window/raw (pairs)", spread_of(ratios), "x ");
        print_row("raw peak RSS", spread_of(raw_rss), "MB");
        print_row("window peak RSS", spread_of(window_rss), "MB");
        peak_by_size.append({chat_count, spread_of(window_rss).median});
    }
    const auto [first_count, first_peak] = peak_by_size.first();
    const auto [last_count, last_peak] = peak_by_size.last();
    std::printf("window peak RSS growth: %.2f MB per 1,000 chats (%d to %d)\n",
                (last_peak - first_peak) * 1000.0 / (last_count - first_count), first_count,
                last_count);
    return 0;
}

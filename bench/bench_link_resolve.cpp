// 100 profile links resolved to user ids against the VK sandbox in a process of its own with
// VK's limit of 3 requests per second and the client's pacer on, as the program runs: from
// the start of a resolution to its finish (the window then shows "Загружено"), batched (up to
// 25 names a request) against one name a request, interleaved in pairs.
#include "link_resolver.h"
#include "spread.h"
#include "vk_api_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

const QString TOKEN = QStringLiteral("bench-token");
constexpr int LIMIT = 3;
constexpr int LINKS = 100;
constexpr qint64 FIRST_USER = 100001;
constexpr int DEMO_USERS = 50;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_link_resolve: %s\n", what);
    std::exit(1);
}

QString start_sandbox(QProcess& sandbox) {
    sandbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sandbox.start(QStringLiteral(VK_SANDBOX_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"), TOKEN,
                   QStringLiteral("--rate-limit"), QString::number(LIMIT)});
    if (!sandbox.waitForReadyRead(10000))
        fail("the sandbox did not start");
    const QRegularExpressionMatch address =
        QRegularExpression(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"))
            .match(QString::fromUtf8(sandbox.readLine()));
    if (!address.hasMatch())
        fail("the sandbox gave no address");
    return address.captured(1) + QStringLiteral("/method/");
}

// Seconds from start to finished; fails unless every link became a user id.
double resolve_all(const VkApiHandle& api, const QStringList& links, bool batching) {
    LinkResolver resolver(nullptr, batching);
    QEventLoop loop;
    qsizetype resolved = -1;
    QObject::connect(&resolver, &LinkResolver::finished, [&](const LinkResolution& resolution) {
        resolved = resolution.resolved.user_ids.size();
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    resolver.start(api, links, VkService::sleep_seconds);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (resolved != links.size())
        fail("not every link was resolved");
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = argc == 3 && qstrcmp(argv[1], "--pairs") == 0 ? std::atoi(argv[2]) : 3;
    QProcess sandbox;
    const VkApiHandle api = std::make_shared<VkApiClient>(TOKEN, start_sandbox(sandbox),
                                                          std::make_shared<CallPacer>(LIMIT));
    QStringList links;
    for (int i = 0; i < LINKS; ++i)
        links.append(QStringLiteral("https://vk.com/id%1").arg(FIRST_USER + i % DEMO_USERS));

    QList<double> batched, single, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double seconds[2] = {};
        for (const bool batching : {pair % 2 == 0, pair % 2 != 0}) {
            QThread::msleep(1100); // the server's window empties
            seconds[batching] = resolve_all(api, links, batching);
        }
        batched.append(seconds[1]);
        single.append(seconds[0]);
        ratios.append(seconds[0] / seconds[1]);
    }
    sandbox.terminate();
    sandbox.waitForFinished(5000);

    const Spread b = spread_of(batched), s = spread_of(single), q = spread_of(ratios);
    std::printf("%d links, sandbox limit %d requests/s, pacer on, %d interleaved pairs\n", LINKS,
                LIMIT, pairs);
    std::printf("  batched           median %6.2f s  (min %6.2f, max %6.2f)   target <= 3 s\n",
                b.median, b.min, b.max);
    std::printf("  one name a request median %6.2f s  (min %6.2f, max %6.2f)\n", s.median, s.min,
                s.max);
    std::printf("  speed-up (paired)  median %6.1f x  (min %6.1f, max %6.1f)\n", q.median, q.min,
                q.max);
    return 0;
}

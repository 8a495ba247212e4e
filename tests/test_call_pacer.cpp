#include "call_pacer.h"
#include "http_client.h"
#include "vk_api_client.h"
#include "vk_api_error.h"
#include "vk_sandbox.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

const QString TOKEN = QStringLiteral("pacer-token");
constexpr double W = CallPacer::WINDOW_SECONDS;

// A clock that only moves when the pacer sleeps or the test says so.
struct FakeTime {
    double now = 0;
    QList<double> sleeps;

    std::shared_ptr<CallPacer> pacer(int limit) {
        return std::make_shared<CallPacer>(
            limit, [this] { return now; },
            [this](double seconds) {
                sleeps.append(seconds);
                now += seconds;
            });
    }
};

} // namespace

class TestCallPacer : public QObject {
    Q_OBJECT

private slots:
    void spaces_calls_into_the_window_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<double>>("arrivals"); // when each caller asks, in seconds
        QTest::addColumn<QList<double>>("starts");   // when each call may start

        QTest::newRow("3 per second, back to back")
            << 3 << QList<double>{0, 0, 0, 0, 0, 0, 0} << QList<double>{0, 0, 0, W, W, W, 2 * W};
        QTest::newRow("1 per second") << 1 << QList<double>{0, 0, 0} << QList<double>{0, W, 2 * W};
        QTest::newRow("off") << 0 << QList<double>{0, 0, 0, 0, 0} << QList<double>{0, 0, 0, 0, 0};
        QTest::newRow("spread out calls wait only for the rest of the window")
            << 2 << QList<double>{0, 0.5, 1.2, 1.3, 5.0}
            << QList<double>{0, 0.5, 1.2, 0.5 + W, 5.0};
        QTest::newRow("a full window's worth after a pause")
            << 3 << QList<double>{0, 0, 0, 10, 10, 10, 10}
            << QList<double>{0, 0, 0, 10, 10, 10, 10 + W};
    }
    void spaces_calls_into_the_window() {
        QFETCH(int, limit);
        QFETCH(QList<double>, arrivals);
        QFETCH(QList<double>, starts);

        FakeTime time;
        const auto pacer = time.pacer(limit);
        QList<double> seen;
        for (const double arrival : arrivals) {
            time.now = std::max(time.now, arrival);
            pacer->wait_turn();
            seen.append(time.now);
        }
        QCOMPARE(seen.size(), starts.size());
        for (int index = 0; index < seen.size(); ++index)
            QVERIFY2(qFuzzyCompare(1 + seen[index], 1 + starts[index]),
                     qPrintable(QStringLiteral("call %1 started at %2, not %3")
                                    .arg(index + 1)
                                    .arg(seen[index])
                                    .arg(starts[index])));
    }

    // Threads that share a pacer get the turns of one caller: three per window, none twice.
    void callers_on_several_threads_share_the_window() {
        std::mutex mutex;
        QList<double> waits;
        CallPacer pacer(
            3, [] { return 0.0; },
            [&](double seconds) {
                const std::lock_guard lock(mutex);
                waits.append(seconds);
            });
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 4; ++thread) {
            threads.emplace_back([&] {
                for (int call = 0; call < 6; ++call)
                    pacer.wait_turn();
            });
        }
        for (std::thread& thread : threads)
            thread.join();

        QCOMPARE(waits.size(), 24 - 3);
        std::sort(waits.begin(), waits.end());
        for (int index = 0; index < waits.size(); ++index)
            QVERIFY(qFuzzyCompare(waits[index], W * (1 + index / 3)));
    }

    void reads_its_rate_from_the_environment_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("unset") << QByteArray() << 3;
        QTest::newRow("off") << QByteArrayLiteral("0") << 0;
        QTest::newRow("ten") << QByteArrayLiteral("10") << 10;
        QTest::newRow("negative") << QByteArrayLiteral("-2") << 3;
        QTest::newRow("not a number") << QByteArrayLiteral("fast") << 3;
    }
    void reads_its_rate_from_the_environment() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        const QByteArray saved = qgetenv("QUILLMAR_VK_CALLS_PER_SECOND");
        if (value.isNull())
            qunsetenv("QUILLMAR_VK_CALLS_PER_SECOND");
        else
            qputenv("QUILLMAR_VK_CALLS_PER_SECOND", value);
        const int configured = CallPacer::configured_calls_per_second();
        const int of_client = VkApiClient(TOKEN, QStringLiteral("http://127.0.0.1:1/method/"))
                                  .pacer()
                                  .calls_per_second();
        qputenv("QUILLMAR_VK_CALLS_PER_SECOND", saved);
        QCOMPARE(configured, expected);
        QCOMPARE(of_client, expected);
    }

    // Every call of a client, whoever makes it, waits in the client's pacer.
    void client_calls_wait_their_turn() {
        vk_sandbox::Sandbox sandbox;
        sandbox.start();
        sandbox.add_token(TOKEN);
        sandbox.add_user({7, QStringLiteral("Ivan"), QStringLiteral("Petrov"), {}});
        FakeTime time;
        const VkApiClient client(TOKEN, sandbox.api_url(), time.pacer(2));
        for (int call = 0; call < 5; ++call)
            client.call(QStringLiteral("users.get"),
                        {{QStringLiteral("user_ids"), QStringLiteral("7")}});
        QCOMPARE(time.sleeps, (QList<double>{W, W}));
        QCOMPARE(sandbox.requests(QStringLiteral("users.get")).size(), 5);
    }

    // The real clock against the sandbox's own count of VK's limit: no call is refused.
    void paced_client_stays_under_the_servers_limit() {
        vk_sandbox::Sandbox sandbox;
        sandbox.start();
        sandbox.add_token(TOKEN);
        sandbox.add_user({7, QStringLiteral("Ivan"), QStringLiteral("Petrov"), {}});
        sandbox.set_rate_limit(3);
        const VkApiClient client(TOKEN, sandbox.api_url(), std::make_shared<CallPacer>(3));
        for (int call = 0; call < 7; ++call) {
            try {
                client.call(QStringLiteral("users.get"),
                            {{QStringLiteral("user_ids"), QStringLiteral("7")}});
            } catch (const VkApiError& error) {
                QFAIL(
                    qPrintable(QStringLiteral("call %1: %2").arg(call + 1).arg(error.raw_text())));
            }
        }
    }

    // Stopping a worker does not wait out its turn: the wait ends and the call is cut short.
    void a_cancelled_thread_stops_waiting() {
        CallPacer pacer(1);
        std::atomic<bool> cancel = false;
        qint64 waited_ms = -1;
        std::thread worker([&] {
            http::set_thread_cancel_flag(&cancel);
            pacer.wait_turn();
            QElapsedTimer timer;
            timer.start();
            pacer.wait_turn();
            waited_ms = timer.elapsed();
            http::set_thread_cancel_flag(nullptr);
        });
        QThread::msleep(100);
        cancel = true;
        worker.join();
        QVERIFY2(waited_ms >= 0 && waited_ms < 700, qPrintable(QString::number(waited_ms)));
    }
};

QTEST_GUILESS_MAIN(TestCallPacer)
#include "test_call_pacer.moc"

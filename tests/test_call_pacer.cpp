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
#include <optional>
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
    // Each turn is timed from the answer of the request `limit` turns back.
    void turns_are_timed_from_answers_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<double>>("asks");      // when each caller asks, in seconds
        QTest::addColumn<QList<double>>("durations"); // how long each request takes to answer
        QTest::addColumn<QList<double>>("starts");    // when each request may leave

        const QList<double> instant(7, 0.0);
        QTest::newRow("3 per second, answered at once")
            << 3 << QList<double>(7, 0.0) << instant << QList<double>{0, 0, 0, W, W, W, 2 * W};
        QTest::newRow("1 per second")
            << 1 << QList<double>{0, 0, 0} << QList<double>{0, 0, 0} << QList<double>{0, W, 2 * W};
        QTest::newRow("off") << 0 << QList<double>(5, 0.0) << QList<double>(5, 0.0)
                             << QList<double>(5, 0.0);
        QTest::newRow("spread out calls wait only for the rest of the window")
            << 2 << QList<double>{0, 0.5, 1.2, 1.3, 5.0} << QList<double>(5, 0.0)
            << QList<double>{0, 0.5, 1.2, 0.5 + W, 5.0};
        QTest::newRow("a full window's worth after a pause")
            << 3 << QList<double>{0, 0, 0, 10, 10, 10, 10} << instant
            << QList<double>{0, 0, 0, 10, 10, 10, 10 + W};
        // A first request that takes long to arrive (a fresh connection) may be counted as
        // late as its answer: the fourth waits a window from that answer, not from its start.
        QTest::newRow("a slow first answer holds the fourth back")
            << 3 << QList<double>{0, 0, 0, 0} << QList<double>{0.4, 0, 0, 0}
            << QList<double>{0, 0.4, 0.4, 0.4 + W};
        QTest::newRow("slow answers on a row")
            << 2 << QList<double>{0, 0, 0, 0} << QList<double>{0.3, 0.3, 0.3, 0.3}
            << QList<double>{0, 0.3, 0.3 + W, 0.6 + W};
    }
    void turns_are_timed_from_answers() {
        QFETCH(int, limit);
        QFETCH(QList<double>, asks);
        QFETCH(QList<double>, durations);
        QFETCH(QList<double>, starts);

        FakeTime time;
        const auto pacer = time.pacer(limit);
        QList<double> seen;
        for (qsizetype call = 0; call < asks.size(); ++call) {
            time.now = std::max(time.now, asks[call]);
            CallPacer::Turn turn = pacer->wait_turn();
            seen.append(time.now);
            time.now += durations[call];
            turn.answered();
        }
        QCOMPARE(seen.size(), starts.size());
        for (int index = 0; index < seen.size(); ++index)
            QVERIFY2(qFuzzyCompare(1 + seen[index], 1 + starts[index]),
                     qPrintable(QStringLiteral("call %1 started at %2, not %3")
                                    .arg(index + 1)
                                    .arg(seen[index])
                                    .arg(starts[index])));
    }

    // A request still without its answer holds back the one `limit` turns after it.
    void an_unanswered_request_holds_the_window() {
        FakeTime time;
        const auto pacer = time.pacer(1);
        std::optional<CallPacer::Turn> first(pacer->wait_turn());
        std::thread answer([&] {
            QThread::msleep(50);
            first.reset();
        });
        { const CallPacer::Turn second = pacer->wait_turn(); }
        answer.join();
        QVERIFY(!time.sleeps.isEmpty());
        QVERIFY2(time.now >= W, qPrintable(QString::number(time.now)));
    }

    // Threads that share a pacer get the turns of one caller: never four starts in a second.
    void callers_on_several_threads_share_the_window() {
        CallPacer pacer(3);
        std::mutex mutex;
        QList<double> starts;
        QElapsedTimer clock;
        clock.start();
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 2; ++thread) {
            threads.emplace_back([&] {
                for (int call = 0; call < 4; ++call) {
                    const CallPacer::Turn turn = pacer.wait_turn();
                    {
                        const std::lock_guard lock(mutex);
                        starts.append(clock.nsecsElapsed() / 1e9);
                    }
                    QThread::msleep(20); // the request under way
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();

        QCOMPARE(starts.size(), 8);
        std::sort(starts.begin(), starts.end());
        for (qsizetype index = 3; index < starts.size(); ++index)
            QVERIFY2(starts[index] - starts[index - 3] >= 1.0,
                     qPrintable(QStringLiteral("start %1 at %2 s, start %3 at %4 s")
                                    .arg(index + 1)
                                    .arg(starts[index])
                                    .arg(index - 2)
                                    .arg(starts[index - 3])));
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

    // The real clock against the sandbox's own count of VK's limit, which counts a request
    // when it is handled: no call is refused, also when the first is counted late.
    void paced_client_stays_under_the_servers_limit_data() {
        QTest::addColumn<int>("first_delay_ms");
        QTest::newRow("answers at once") << 0;
        QTest::newRow("the first counted late") << 300;
    }
    void paced_client_stays_under_the_servers_limit() {
        QFETCH(int, first_delay_ms);
        vk_sandbox::Sandbox sandbox;
        sandbox.start();
        sandbox.add_token(TOKEN);
        sandbox.add_user({7, QStringLiteral("Ivan"), QStringLiteral("Petrov"), {}});
        sandbox.set_rate_limit(3);
        if (first_delay_ms)
            sandbox.enqueue(QStringLiteral("users.get"), vk_sandbox::Reply::delay(first_delay_ms));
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
            { const CallPacer::Turn first = pacer.wait_turn(); }
            QElapsedTimer timer;
            timer.start();
            { const CallPacer::Turn second = pacer.wait_turn(); }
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

#include "http_client.h"
#include "worker_thread.h"

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>

using namespace std::chrono_literals;

class TestWorkerThread : public QObject {
    Q_OBJECT

private slots:
    // A job stuck in a transfer that would take 10 s ends at once when stopped.
    void stop_cuts_a_transfer_short() {
        httplib::Server server;
        std::atomic<bool> release{false};
        std::atomic<bool> hanging{false};
        server.Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
            hanging = true;
            for (int i = 0; i < 1000 && !release; ++i)
                std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        server.set_keep_alive_timeout(1);
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread listener([&] { server.listen_after_bind(); });

        std::atomic<int> outcome{0}; // 1 finished, 2 aborted
        WorkerThread worker;
        worker.start([&](const std::atomic<bool>&) {
            try {
                http::get(QStringLiteral("http://127.0.0.1:%1/hang").arg(port));
                outcome = 1;
            } catch (const std::exception&) {
                outcome = 2;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(hanging.load(), 5000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(worker.stop(5000));
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(outcome.load(), 2);
        QVERIFY(!worker.is_running());

        // Other threads' transfers are not affected by that stop.
        release = true;
        QCOMPARE(http::get(QStringLiteral("http://127.0.0.1:%1/hang").arg(port)).body,
                 QByteArray("late"));
        server.stop();
        listener.join();
    }

    // The job sees its own stop flag; a restarted job starts with a clear one.
    void stop_flag_is_per_job() {
        WorkerThread worker;
        std::atomic<int> rounds{0};
        worker.start([&](const std::atomic<bool>& stop) {
            while (!stop)
                std::this_thread::sleep_for(1ms);
            ++rounds;
        });
        QVERIFY(worker.is_running());
        worker.request_stop();
        QVERIFY(worker.stop(5000));
        QCOMPARE(rounds.load(), 1);

        std::atomic<bool> saw_stop{true};
        std::atomic<bool> ran{false};
        worker.start([&](const std::atomic<bool>& stop) {
            saw_stop = stop.load();
            ran = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(ran.load(), 5000);
        QVERIFY(worker.stop(5000));
        QVERIFY(!saw_stop.load());
    }
};

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "test_worker_thread.moc"

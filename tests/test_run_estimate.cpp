#include "pace_tracker.h"
#include "run_estimate.h"

#include <QTest>

class TestRunEstimate : public QObject {
    Q_OBJECT

private slots:
    void confirmation_data() {
        QTest::addColumn<int>("pairs");
        QTest::addColumn<int>("calls_per_request");
        QTest::addColumn<double>("requests_per_second");
        QTest::addColumn<QString>("text");
        const auto row = [](const char* name, int pairs, int per_request, double rate,
                            const char* text) {
            QTest::newRow(name) << pairs << per_request << rate << QString::fromUtf8(text);
        };
        row("unbatched at VK's limit", 500, 1, 3, "500 действий, около 3 мин (запросов к VK: 500)");
        row("batched by 25", 500, 25, 3, "500 действий, около 7 с (запросов к VK: 20)");
        row("one pair over the batch size", 26, 25, 3, "26 действий, около 1 с (запросов к VK: 2)");
        row("one pair", 1, 25, 3, "1 действие, меньше секунды (запросов к VK: 1)");
        row("twenty-two", 22, 1, 3, "22 действия, около 7 с (запросов к VK: 22)");
        row("eleven", 11, 1, 3, "11 действий, около 4 с (запросов к VK: 11)");
        row("twenty-one", 21, 1, 3, "21 действие, около 7 с (запросов к VK: 21)");
        row("under an hour", 10000, 1, 3, "10000 действий, около 56 мин (запросов к VK: 10000)");
        row("hours and minutes", 20000, 1, 3,
            "20000 действий, около 1 ч 51 мин (запросов к VK: 20000)");
        row("whole hours", 10800, 1, 1, "10800 действий, около 3 ч (запросов к VK: 10800)");
        row("pacing off: no time", 500, 1, 0, "500 действий (запросов к VK: 500)");
        row("nothing to do", 0, 25, 3, "0 действий, меньше секунды (запросов к VK: 0)");
    }

    void confirmation() {
        QFETCH(int, pairs);
        QFETCH(int, calls_per_request);
        QFETCH(double, requests_per_second);
        QFETCH(QString, text);
        QCOMPARE(run_estimate::confirmation_text(pairs, calls_per_request, requests_per_second),
                 text);
    }

    void pace_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("progress"); // "ms:processed" after the start at 0 ms
        QTest::addColumn<QString>("text");
        const auto row = [](const char* name, int total, const char* progress, const char* text) {
            QTest::newRow(name) << total << QString::fromLatin1(progress)
                                << QString::fromUtf8(text);
        };
        row("nothing yet", 100, "", "");
        row("under a second of progress", 100, "500:5", "");
        row("no pair done yet", 100, "3000:0", "");
        row("steady", 100, "1000:3 2000:6", "3,0 пар/с, осталось около 31 с");
        row("batches of 25", 500, "8000:25 16000:50", "3,1 пар/с, осталось около 2 мин");
        row("the last 20 s count, not the slow start", 200, "10000:10 20000:20 30000:70 40000:120",
            "5,0 пар/с, осталось около 16 с");
        row("all done", 6, "1000:3 2000:6", "3,0 пар/с, осталось меньше секунды");
    }

    void pace() {
        QFETCH(int, total);
        QFETCH(QString, progress);
        QFETCH(QString, text);
        qint64 now = 0;
        PaceTracker tracker([&now] { return now; });
        tracker.start(total);
        for (const QString& step : progress.split(u' ', Qt::SkipEmptyParts)) {
            now = step.section(u':', 0, 0).toLongLong();
            tracker.record(step.section(u':', 1, 1).toInt());
        }
        QCOMPARE(tracker.status_text(), text);
    }

    void a_new_run_forgets_the_last_pace() {
        qint64 now = 0;
        PaceTracker tracker([&now] { return now; });
        tracker.start(10);
        now = 2000;
        tracker.record(6);
        QVERIFY(tracker.pairs_per_second());
        tracker.start(10);
        now = 2500;
        tracker.record(1);
        QCOMPARE(tracker.status_text(), QString());
    }
};

QTEST_GUILESS_MAIN(TestRunEstimate)
#include "test_run_estimate.moc"

#include "job_gate.h"

#include <QSignalSpy>
#include <QtTest>

// The gate of the window's long jobs: one holder at a time, and only the holder opens it.
class TestJobGate : public QObject {
    Q_OBJECT

    using Job = JobGate::Job;

private slots:
    void one_job_at_a_time() {
        JobGate gate;
        QSignalSpy changes(&gate, &JobGate::busy_changed);
        QVERIFY(gate.try_begin(Job::ChatLoad));
        QVERIFY(gate.busy());
        QCOMPARE(gate.current(), Job::ChatLoad);
        QVERIFY(!gate.try_begin(Job::LinkResolution));
        QVERIFY(!gate.try_begin(Job::ChatLoad));
        // Another job cannot open it, nor can "no job".
        gate.end(Job::BulkCommand);
        gate.end(Job::None);
        QVERIFY(gate.busy());
        gate.end(Job::ChatLoad);
        QVERIFY(!gate.busy());
        gate.end(Job::ChatLoad); // a second end changes nothing
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes[0][0].toBool(), true);
        QCOMPARE(changes[1][0].toBool(), false);
        QVERIFY(gate.try_begin(Job::BulkCommand));
    }

    void no_job_is_not_a_job() {
        JobGate gate;
        QVERIFY(!gate.try_begin(Job::None));
        QVERIFY(!gate.busy());
    }
};

QTEST_GUILESS_MAIN(TestJobGate)

#include "test_job_gate.moc"

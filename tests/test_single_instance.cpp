#include "single_instance.h"
#include "temporary_data_dir.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

// The real program started more than once against one data folder.
class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

    QString data_dir() const { return m_home.filePath(QStringLiteral("QuillmarVUZiduVevuvuv")); }
    QString lock_file() const { return QDir(data_dir()).filePath(QStringLiteral("instance.lock")); }

    // The program with its data folder in the temporary home and nothing to reach outside.
    std::unique_ptr<QProcess> start_program() const {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("QUILLMAR_UPDATE_URL"));
        environment.remove(QStringLiteral("QUILLMAR_UPDATE_REPOSITORY"));
        program->setProcessEnvironment(environment);
        program->setWorkingDirectory(m_home.path());
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->start(QStringLiteral(QUILLMAR_PROGRAM), {});
        return program;
    }

    // The process id that the data folder's lock names, 0 while there is none.
    qint64 lock_holder() const {
        QLockFile lock(lock_file());
        qint64 pid = 0;
        return lock.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
    }

    QStringList front_requests() const {
        return test_support::log_messages(QDir(data_dir()).filePath(QStringLiteral("app.log")),
                                          QStringLiteral("INFO"),
                                          QStringLiteral("single_instance"));
    }

    static void kill_program(QProcess& program) {
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished(10000));
    }

private slots:
    void initTestCase() { QVERIFY(m_home.isValid()); }

    // What the request file holds when the holder starts to watch it: a later start may have
    // written between the lock and the watch; an earlier run's request must not count.
    void request_found_when_the_watch_begins_data() {
        QTest::addColumn<qint64>("written_ms_from_start");
        QTest::addColumn<int>("window_requests");
        QTest::newRow("by a start after this one") << qint64(0) << 1;
        QTest::newRow("by an earlier run") << qint64(-60'000) << 0;
    }
    void request_found_when_the_watch_begins() {
        QFETCH(qint64, written_ms_from_start);
        QFETCH(int, window_requests);
        const auto data = test_support::use_temporary_data_dir();
        SingleInstance instance(data->path());
        QSignalSpy requested(&instance, &SingleInstance::window_requested);
        QFile request(QDir(data->path()).filePath(QStringLiteral("window_request")));
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.write("4242 " + QByteArray::number(QDateTime::currentMSecsSinceEpoch() +
                                                   written_ms_from_start));
        request.close();

        QVERIFY(instance.claim());
        QCOMPARE(requested.size(), window_requests);
    }

    void second_start_shows_the_first_window_and_a_dead_holder_blocks_nothing() {
        const auto first = start_program();
        QVERIFY(first->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(lock_holder(), first->processId(), 30000);

        // The second start ends at once, by itself, and the first one comes forward.
        const auto second = start_program();
        QVERIFY(second->waitForFinished(60000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(front_requests().size(), 1, 60000);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(lock_holder(), first->processId());

        // A program that died keeps its lock file, yet the next start runs and takes it over.
        const qint64 dead = first->processId();
        kill_program(*first);
        QCOMPARE(lock_holder(), dead);
        const auto third = start_program();
        QVERIFY(third->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(lock_holder(), third->processId(), 30000);
        QTest::qWait(500);
        QCOMPARE(third->state(), QProcess::Running);
        kill_program(*third);
    }

    // A lock left by a dead program whose process id has come round again, to this very
    // process: it blocks nothing.
    void a_lock_naming_this_process_is_taken_over() {
        QTemporaryDir folder;
        const QString lock = folder.filePath(QStringLiteral("instance.lock"));
        QVERIFY(
            test_support::write_file(lock, QByteArray::number(QCoreApplication::applicationPid()) +
                                               '\n' + QCoreApplication::applicationName().toUtf8() +
                                               '\n' + QSysInfo::machineHostName().toUtf8() + '\n'));
        SingleInstance instance(folder.path());
        QVERIFY(instance.claim());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"

#include "auto_update_service.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestUpdateLaunch : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_app, m_work, m_received;

    void install_stand_in_updater(const QString& folder) {
        // Notes where it runs from, its working directory, then each argument on a line of its
        // own.
        const QString script = u"#!/bin/sh\necho \"$0\" > '%1.tmp'\npwd >> '%1.tmp'\n"
                               u"for a in \"$@\"; do printf '%s\\n' "
                               u"\"$a\" >> '%1.tmp'; done\n"
                               u"mv '%1.tmp' '%1'\n"_s.arg(m_received);
        const QString updater = folder + u"/QuillmarUpdater.exe"_s;
        QVERIFY(test_support::write_file(updater, script.toUtf8()));
        QFile::setPermissions(updater, QFile::permissions(updater) | QFile::ExeOwner);
    }

private slots:
    void init() {
        m_app = m_root.filePath(u"Программа с пробелами"_s);
        m_work = m_root.filePath(u"quillmar_update_Ab12"_s);
        m_received = m_root.filePath(u"received.txt"_s);
        QDir(m_root.path()).removeRecursively();
        QVERIFY(test_support::write_file(m_app + u"/QuillmarManager.exe"_s, "exe"));
        QDir().mkpath(m_work + u"/extracted"_s);
    }

    void missing_updater_starts_nothing() {
        try {
            AutoUpdateService::launch_gui_updater(m_app + u"/QuillmarManager.exe"_s,
                                                  m_work + u"/extracted"_s, m_work, 4242,
                                                  u"2.3.0"_s);
            QFAIL("launched");
        } catch (const UpdateError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     u"Файл QuillmarUpdater.exe не найден в папке приложения."_s);
        }
        QVERIFY(!QFile::exists(m_received));
    }

    void updater_receives_the_exact_command_line() {
        QFETCH(QString, version);
        install_stand_in_updater(m_app);
        AutoUpdateService::launch_gui_updater(m_app + u"/QuillmarManager.exe"_s,
                                              m_work + u"/extracted"_s, m_work, 4242, version);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_received), 10000);
        QCOMPARE(
            test_support::read_lines(m_received),
            QStringList({m_app + u"/QuillmarUpdater.exe"_s, m_work, u"--app-dir"_s, m_app, u"--source-dir"_s, m_work + u"/extracted"_s,
                         u"--exe-name"_s, u"QuillmarManager.exe"_s, u"--target-pid"_s, u"4242"_s,
                         u"--version"_s, version, u"--work-dir"_s, m_work}));
    }
    void updater_receives_the_exact_command_line_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("version") << u"2.3.0 beta"_s;
        QTest::newRow("no version") << QString();
    }

    // The package's updater goes first: it can replace every file of the application folder,
    // its old updater and libraries included.
    void updater_runs_from_the_package_when_it_has_one_data() {
        QTest::addColumn<bool>("in_app");
        QTest::addColumn<bool>("in_package");
        QTest::newRow("package only") << false << true;
        QTest::newRow("both") << true << true;
    }

    void updater_runs_from_the_package_when_it_has_one() {
        QFETCH(bool, in_app);
        QFETCH(bool, in_package);
        const QString source = m_work + u"/extracted/QuillmarManager"_s;
        QVERIFY(QDir().mkpath(source));
        if (in_app)
            install_stand_in_updater(m_app);
        if (in_package)
            install_stand_in_updater(source);
        AutoUpdateService::launch_gui_updater(m_app + u"/QuillmarManager.exe"_s, source, m_work,
                                              4242, u"2.3.0"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_received), 10000);
        QCOMPARE(test_support::read_lines(m_received).value(0),
                 source + u"/QuillmarUpdater.exe"_s);
        QCOMPARE(test_support::read_lines(m_received).value(1), m_work);
    }
};

QTEST_GUILESS_MAIN(TestUpdateLaunch)
#include "test_update_launch.moc"

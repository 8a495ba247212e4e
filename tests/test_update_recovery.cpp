#include "auto_update_service.h"
#include "test_support.h"
#include "update_journal.h"
#include "update_recovery.h"
#include "update_work_dir.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(UpdateJournal::Phase)

// The journal, the work folder's mark, and what the program does at its start and once its
// window is shown, on temporary folders with the temporary folder of their own.
class TestUpdateRecovery : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_app, m_work;

    UpdateJournal journal() const {
        UpdateJournal journal;
        journal.app_dir = m_app;
        journal.source_dir = m_work + u"/extracted"_s;
        journal.exe_name = u"QuillmarManager.exe"_s;
        journal.version = u"2.3.0"_s;
        journal.work_dir = m_work;
        journal.files = {{u"QuillmarManager.exe"_s, true}, {u"plugins/new.dll"_s, false}};
        return journal;
    }
    // A journal as far as `phase`, with the application folder pointing at it.
    void begin_update(UpdateJournal::Phase phase) {
        UpdateJournalWriter writer;
        writer.begin(journal());
        writer.set_phase(phase);
    }
    // A stand-in updater in the package that notes its arguments.
    QString put_fake_updater() {
        const QString notes = m_temp->filePath(u"updater_args.txt"_s);
        const QString updater = m_work + u"/extracted/QuillmarUpdater.exe"_s;
        [&] {
            QVERIFY(test_support::write_file(updater,
                                             "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" +
                                                 notes.toUtf8() + "'; done\n"));
        }();
        QFile::setPermissions(updater, QFile::permissions(updater) | QFile::ExeOwner);
        return notes;
    }

private slots:
    void init() {
        m_temp = std::make_unique<QTemporaryDir>();
        qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
        m_work = create_update_work_dir();
        m_app = m_temp->filePath(u"app"_s);
        QVERIFY(QDir().mkpath(m_app));
    }
    void cleanup() { qunsetenv("TMPDIR"); }

    void journal_reads_back_what_was_written() {
        UpdateJournalWriter writer;
        writer.begin(journal());
        writer.set_phase(UpdateJournal::Phase::Installing);
        UpdateJournal::File backed_up{u"QuillmarManager.exe"_s, true, 12, QByteArray(64, 'a')};
        writer.add_backed_up(backed_up);
        writer.add_created_dir(u"plugins"_s);
        writer.add_replaced(u"QuillmarManager.exe"_s);
        QCOMPARE(pending_update_work_dir(m_app), m_work);

        std::optional<UpdateJournal> read = read_update_journal(m_work);
        QVERIFY(read);
        QCOMPARE(read->app_dir, m_app);
        QCOMPARE(read->exe_name, u"QuillmarManager.exe"_s);
        QCOMPARE(read->version, u"2.3.0"_s);
        QCOMPARE(read->files.size(), 2);
        QCOMPARE(read->files[1].path, u"plugins/new.dll"_s);
        QVERIFY(read->files[0].existed && !read->files[1].existed);
        QCOMPARE(read->files[0].size, 12);
        QCOMPARE(read->files[0].sha256, QByteArray(64, 'a'));
        QVERIFY(!read->files[1].backed_up());
        QCOMPARE(read->created_dirs, QStringList{u"plugins"_s});
        QCOMPARE(read->replaced, QStringList{u"QuillmarManager.exe"_s});
        QCOMPARE(read->phase, UpdateJournal::Phase::Installing);

        // A line cut off by a kill mid-write does not count.
        QFile file(update_files::journal_path(m_work));
        QVERIFY(file.open(QIODevice::Append));
        file.write("{\"phase\":\"insta");
        file.close();
        read = read_update_journal(m_work);
        QVERIFY(read);
        QCOMPARE(read->phase, UpdateJournal::Phase::Installing);
    }

    // A backup noted for a file the update did not list as existing, or without its size or
    // hash, cannot be checked against: the journal is not used.
    void journal_with_a_bad_backup_line_is_not_used() {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(QByteArray, sha256);
        UpdateJournalWriter writer;
        writer.begin(journal());
        writer.add_backed_up({path, true, size, sha256});
        QVERIFY(!read_update_journal(m_work));
    }
    void journal_with_a_bad_backup_line_is_not_used_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("sha256");
        QTest::newRow("not listed") << u"other.dll"_s << qint64(3) << QByteArray(64, 'b');
        QTest::newRow("did not exist") << u"plugins/new.dll"_s << qint64(3) << QByteArray(64, 'b');
        QTest::newRow("short hash") << u"QuillmarManager.exe"_s << qint64(3) << QByteArray("ab");
        QTest::newRow("no size") << u"QuillmarManager.exe"_s << qint64(-1) << QByteArray(64, 'b');
    }

    void journal_naming_a_path_outside_the_folder_is_not_used() {
        QFETCH(QString, path);
        UpdateJournal unsafe = journal();
        unsafe.files.append({path, true});
        UpdateJournalWriter().begin(unsafe);
        QVERIFY(!read_update_journal(m_work));
    }
    void journal_naming_a_path_outside_the_folder_is_not_used_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("climbs") << u"../outside.txt"_s;
        QTest::newRow("absolute") << u"/etc/passwd"_s;
        QTest::newRow("drive") << u"C:\\Windows\\win.ini"_s;
    }

    void a_work_folder_is_recognised_only_as_preparation_made_it() {
        QFETCH(QString, folder);
        QFETCH(bool, marker);
        QFETCH(bool, recognised);
        const QString path = QString(folder).replace(u"@temp"_s, m_temp->path());
        QVERIFY(QDir().mkpath(path));
        if (marker)
            QFile::copy(m_work + u"/quillmar_update.marker"_s, path + u"/quillmar_update.marker"_s);
        QCOMPARE(is_update_work_dir(path, m_temp->path()), recognised);
        QCOMPARE(remove_update_work_dir(path, m_temp->path()).isEmpty(), recognised);
        QCOMPARE(QFileInfo::exists(path), !recognised);
    }
    void a_work_folder_is_recognised_only_as_preparation_made_it_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("recognised");
        QTest::newRow("as made") << u"@temp/quillmar_update_abc"_s << true << true;
        QTest::newRow("no marker") << u"@temp/quillmar_update_abc"_s << false << false;
        QTest::newRow("another name") << u"@temp/Documents"_s << true << false;
        QTest::newRow("deeper") << u"@temp/x/quillmar_update_abc"_s << true << false;
    }

    void a_symbolic_link_is_never_a_work_folder() {
        const QString link = m_temp->filePath(u"quillmar_update_link"_s);
        QVERIFY(QFile::link(m_work, link));
        QVERIFY(!is_update_work_dir(link, m_temp->path()));
        QVERIFY(!remove_update_work_dir(link, m_temp->path()).isEmpty());
        QVERIFY(QFileInfo(m_work).isDir());
    }

    void made_work_folder_is_recognised() {
        QCOMPARE(QFileInfo(m_work).path(), QFileInfo(m_temp->path()).canonicalFilePath());
        QVERIFY(QFileInfo(m_work).fileName().startsWith(u"quillmar_update_"_s));
        QVERIFY(is_update_work_dir(m_work, m_temp->path()));
    }

    void start_with_nothing_pending_goes_on() {
        QVERIFY(!resume_interrupted_update(m_app + u"/QuillmarManager.exe"_s, 4242));
    }

    // Cut off mid-install with no updater left: the program hands over and quits.
    void start_after_an_interrupted_install_hands_over() {
        QFETCH(UpdateJournal::Phase, phase);
        begin_update(phase);
        const QString notes = put_fake_updater();

        QVERIFY(resume_interrupted_update(m_app + u"/QuillmarManager.exe"_s, 4242));

        QTRY_COMPARE(test_support::read_lines(notes),
                     QStringList({u"--resume"_s, m_work, u"--target-pid"_s, u"4242"_s}));
    }
    void start_after_an_interrupted_install_hands_over_data() {
        QTest::addColumn<UpdateJournal::Phase>("phase");
        QTest::newRow("backing up") << UpdateJournal::Phase::BackingUp;
        QTest::newRow("installing") << UpdateJournal::Phase::Installing;
        QTest::newRow("installed, never reported") << UpdateJournal::Phase::Installed;
    }

    // The updater still runs (it started this process as the new version): it decides.
    void start_while_the_updater_runs_goes_on() {
        begin_update(UpdateJournal::Phase::Installed);
        const QString notes = put_fake_updater();
        QLockFile updater(update_files::updater_lock_path(m_work));
        QVERIFY(updater.tryLock(0));

        QVERIFY(!resume_interrupted_update(m_app + u"/QuillmarManager.exe"_s, 4242));
        QCOMPARE(pending_update_work_dir(m_app), m_work);
        QVERIFY(!QFileInfo::exists(notes));
    }

    void start_after_a_reported_update_completes_it() {
        begin_update(UpdateJournal::Phase::Installed);
        QVERIFY(test_support::write_file(update_files::started_marker_path(m_work), {}));

        QVERIFY(!resume_interrupted_update(m_app + u"/QuillmarManager.exe"_s, 4242));
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
        QVERIFY(!QFileInfo::exists(m_work));
    }

    void start_with_the_work_folder_gone_goes_on() {
        begin_update(UpdateJournal::Phase::Installing);
        QVERIFY(QDir(m_work).removeRecursively());
        QVERIFY(!resume_interrupted_update(m_app + u"/QuillmarManager.exe"_s, 4242));
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
    }

    void report_reaches_a_waiting_updater() {
        begin_update(UpdateJournal::Phase::Installed);
        QLockFile updater(update_files::updater_lock_path(m_work));
        QVERIFY(updater.tryLock(0));

        mark_update_started(m_app);

        QVERIFY(read_update_journal(m_work)->new_version_reported());
        // The updater removes the backup itself once it sees the report.
        QCOMPARE(pending_update_work_dir(m_app), m_work);
    }

    void report_without_an_updater_completes_the_update() {
        begin_update(UpdateJournal::Phase::Installed);
        mark_update_started(m_app);
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
        QVERIFY(!QFileInfo::exists(m_work));
    }

    // On Windows the updater cannot remove the folder it runs from: the new version removes it
    // once the updater has ended, and not before.
    void work_folder_goes_once_its_updater_has_ended() {
        begin_update(UpdateJournal::Phase::Installed);
        QLockFile updater(update_files::updater_lock_path(m_work));
        QVERIFY(updater.tryLock(0));
        mark_update_started(m_app);

        QVERIFY(!finish_update_after_updater(m_app));
        QVERIFY(QFileInfo::exists(m_work));
        QCOMPARE(pending_update_work_dir(m_app), m_work);

        updater.unlock();
        QVERIFY(finish_update_after_updater(m_app));
        QVERIFY(!QFileInfo::exists(m_work));
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
        QVERIFY(finish_update_after_updater(m_app)); // nothing left to do
    }

    // A rolled-back update is finished too: the old version removes its work folder once the
    // updater that restored it has ended.
    void work_folder_of_a_rollback_goes_once_its_updater_has_ended() {
        begin_update(UpdateJournal::Phase::Finished);
        QLockFile updater(update_files::updater_lock_path(m_work));
        QVERIFY(updater.tryLock(0));
        QVERIFY(!finish_update_after_updater(m_app));
        QVERIFY(QFileInfo::exists(m_work));

        updater.unlock();
        QVERIFY(finish_update_after_updater(m_app));
        QVERIFY(!QFileInfo::exists(m_work));
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
    }

    // Before it starts a new updater the program finishes the update the last one left
    // pending, so that nothing of it can be undone.
    void a_new_update_first_finishes_a_confirmed_one() {
        begin_update(UpdateJournal::Phase::Installed);
        QVERIFY(test_support::write_file(update_files::started_marker_path(m_work), {}));
        const QString confirmed = m_work;
        const QString next = create_update_work_dir();
        const QString notes = put_fake_updater();
        QVERIFY(QFile::rename(m_work + u"/extracted"_s, next + u"/extracted"_s));

        AutoUpdateService::launch_gui_updater(m_app + u"/QuillmarManager.exe"_s,
                                              next + u"/extracted"_s, next, 4242, u"2.4.0"_s);

        QVERIFY(!QFileInfo::exists(confirmed));
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
        QTRY_VERIFY(test_support::read_lines(notes).contains(u"2.4.0"_s));
    }

    // A work folder that could not be handed to an updater is not needed by anything.
    void a_work_folder_that_was_not_handed_over_goes() {
        QVERIFY(test_support::write_file(m_app + u"/QuillmarManager.exe"_s, "exe"));
        QVERIFY_THROWS_EXCEPTION(UpdateError, AutoUpdateService::launch_gui_updater(
                                                  m_app + u"/QuillmarManager.exe"_s,
                                                  m_work + u"/extracted"_s, m_work, 4242));
        QVERIFY(!QFileInfo::exists(m_work));
    }

    // An update the new version has not confirmed is not its to finish: the folder stays for
    // the next start's repair.
    void unconfirmed_update_is_left_alone() {
        begin_update(UpdateJournal::Phase::Installing);
        QVERIFY(finish_update_after_updater(m_app));
        QVERIFY(QFileInfo::exists(m_work));
        QCOMPARE(pending_update_work_dir(m_app), m_work);
    }

    void report_outside_an_installed_update_does_nothing() {
        begin_update(UpdateJournal::Phase::Installing);
        mark_update_started(m_app);
        QVERIFY(!QFileInfo::exists(update_files::started_marker_path(m_work)));
        QCOMPARE(pending_update_work_dir(m_app), m_work);
    }
};

QTEST_GUILESS_MAIN(TestUpdateRecovery)
#include "test_update_recovery.moc"

#include "process_watch.h"
#include "test_support.h"
#include "update_installer.h"
#include "update_journal.h"
#include "update_work_dir.h"
#include "updater_arguments.h"
#include "updater_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every file below root with its bytes (a long one by its hash, for a readable failure), and
// every folder, by relative path.
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QByteArray bytes =
            it.fileInfo().isDir() ? QByteArray("(folder)") : test_support::read_file(path);
        if (bytes.size() > 200)
            bytes = "sha256 " + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        files.insert(QDir(root).relativeFilePath(path), bytes);
    }
    return files;
}

// Clicks the button with `caption` (or the escape button) of every box that opens, and
// keeps the texts shown.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QString caption = {}) : m_caption(std::move(caption)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start(10);
    }
    QStringList texts;

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        texts.append(box->text());
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == m_caption) {
                button->click();
                return;
            }
        }
        (box->escapeButton() ? box->escapeButton() : box->buttons().value(0))->click();
    }
    QString m_caption;
    QTimer m_timer;
};

const UpdaterTiming kTiming{3s, 2s, 20ms, 1s};

} // namespace

// The updater on temporary folders: the system's temporary folder is a fresh one per test,
// the work folder is made there as preparation makes it, and the program is a stand-in
// (tests/support/stand_in_program.cpp) that notes its starts in a file.
class TestUpdater : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QTemporaryDir> m_outside;
    QString m_app, m_work, m_source, m_marker;
    QList<QProcess*> m_targets;

    void put(const QString& path, const QByteArray& bytes) {
        QVERIFY(test_support::write_file(path, bytes));
    }
    // The stand-in program in `folder`: starts, notes "{tag} ..." and then `behaviour`s.
    void put_program(const QString& folder, const QByteArray& tag, const QByteArray& behaviour) {
        QDir().mkpath(folder);
        const QString exe = folder + u"/QuillmarManager.exe"_s;
        QFile::remove(exe);
        QVERIFY(QFile::copy(QStringLiteral(QUILLMAR_STAND_IN_PATH), exe));
        put(folder + u"/stand_in.txt"_s, tag + '\n' + behaviour + '\n' + m_marker.toUtf8());
    }
    qint64 start_target(const QString& seconds) {
        auto* process = new QProcess(this);
        process->start(u"sleep"_s, {seconds});
        process->waitForStarted();
        m_targets.append(process);
        return process->processId();
    }
    // A process id that no longer runs: the program has already quit.
    qint64 ended_target() {
        const qint64 pid = start_target(u"0"_s);
        m_targets.last()->waitForFinished();
        return pid;
    }
    UpdaterArguments arguments(qint64 pid) const {
        return {m_app, m_source, u"QuillmarManager.exe"_s, pid, u"2.3.0"_s, m_work};
    }
    QStringList marker_lines() const { return test_support::read_lines(m_marker); }
    QStringList log_lines() const { return test_support::read_lines(m_app + u"/update.log"_s); }
    // Runs the updater window to its end; returns its exit code.
    int run(const UpdaterArguments& args) {
        UpdaterWindow window(args, kTiming);
        QSignalSpy finished(&window, &UpdaterWindow::finished);
        window.show();
        window.start();
        if (!finished.wait(20000))
            return -1;
        return finished.first().first().toInt();
    }
    QStringList root_entries() const {
        return QDir(m_root->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QStringList updater_command(const QString& work_dir, qint64 pid) const {
        return {u"--app-dir"_s,    m_app,
                u"--source-dir"_s, m_source,
                u"--exe-name"_s,   u"QuillmarManager.exe"_s,
                u"--target-pid"_s, QString::number(pid),
                u"--version"_s,    u"2.3.0"_s,
                u"--work-dir"_s,   work_dir};
    }

    // The package brings its own updater, as a release does: the program hands an interrupted
    // update to that one.
    void put_packaged_updater() {
        QVERIFY(QFile::copy(QStringLiteral(QUILLMAR_UPDATER_PATH),
                            m_source + u"/QuillmarUpdater.exe"_s));
    }
    QList<qint64> running_updaters() const {
        return processes_with_image(m_source + u"/QuillmarUpdater.exe"_s) +
               processes_with_image(m_app + u"/QuillmarUpdater.exe"_s);
    }
    // The application folder as the update would leave it.
    QMap<QString, QByteArray> updated(QMap<QString, QByteArray> files) const {
        const auto brought = snapshot(m_source);
        for (auto it = brought.cbegin(); it != brought.cend(); ++it)
            files.insert(it.key(), it.value());
        return files;
    }

    // Runs the real updater as the program starts it and kills it (SIGKILL) at `step`:
    // "waiting" for the program to end; "backed_up N", "renamed N" (in place, not yet noted),
    // "replaced N": once N files have passed that step; "new version": while the new version
    // has not reported, which then goes too (the machine went off).
    void kill_updater_at(const QString& step) {
        const bool counted = step.back().isDigit();
        QProcess updater;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (counted)
            environment.insert(u"QUILLMAR_UPDATER_TEST_STOP_AT"_s, step);
        updater.setProcessEnvironment(environment);
        updater.setWorkingDirectory(m_work);
        const qint64 target = step == u"waiting" ? start_target(u"60"_s) : ended_target();
        updater.start(QStringLiteral(QUILLMAR_UPDATER_PATH), updater_command(m_work, target));
        QVERIFY(updater.waitForStarted());
        if (counted) {
            QTRY_VERIFY_WITH_TIMEOUT(updater.canReadLine(), 20000);
            QCOMPARE(QString::fromUtf8(updater.readLine()), u"stopped at "_s + step + u'\n');
        } else if (step == u"waiting") {
            QTRY_VERIFY(QFileInfo::exists(update_files::updater_lock_path(m_work)));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!marker_lines().isEmpty(), 20000);
            QVERIFY(marker_lines().first().startsWith(u"new "_s));
        }
        updater.kill();
        QVERIFY(updater.waitForFinished());
        if (step == u"waiting")
            m_targets.last()->kill();
        for (const QString& line : marker_lines())
            ::kill(line.section(u' ', 1, 1).toInt(), SIGKILL);
        QTRY_VERIFY(processes_with_image(m_app + u"/QuillmarManager.exe"_s).isEmpty());
    }

    // Starts the program as the operator would and waits for what it leads to: when it hands
    // over, the box of the updater it starts (read from the updater's log, which notes it
    // before the box opens); otherwise its own start. Returns the box's text, if any.
    QString start_program_after_kill(bool hands_over) {
        QFile::remove(m_marker);
        QProcess program;
        program.setWorkingDirectory(m_app);
        // The updater it starts inherits its output, which must outlive it.
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(m_app + u"/QuillmarManager.exe"_s);
        const QString told = u"Told the operator: "_s;
        QString text;
        [&] {
            QVERIFY(program.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(hands_over ? log_lines().join(u'\n').contains(told)
                                                : !marker_lines().isEmpty(),
                                     20000);
            for (const QString& line : log_lines()) {
                if (line.contains(told))
                    text = line.section(told, 1);
            }
        }();
        for (const qint64 pid : running_updaters())
            kill_process(pid);
        program.kill();
        program.waitForFinished();
        return text;
    }
private slots:
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        m_outside = std::make_unique<QTemporaryDir>();
        // The updater removes work folders only from the system's temporary folder. (Qt's
        // own runtime folder would otherwise be made there.)
        qputenv("TMPDIR", QFile::encodeName(m_root->path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_outside->path()));
        m_work = create_update_work_dir();
        m_app = m_root->filePath(u"app"_s);
        m_source = m_work + u"/extracted/Quillmar"_s;
        m_marker = m_outside->filePath(u"started.txt"_s);
        put_program(m_app, "old", "lives");
        put(m_app + u"/core.dll"_s, "old core");
        put(m_app + u"/settings.ini"_s, "kept by the update");
        put(m_app + u"/plugins/old.dll"_s, "old plugin");
        put(m_source + u"/core.dll"_s, "new core");
        put(m_source + u"/plugins/new.dll"_s, "new plugin");
        put(m_source + u"/translations/ru.qm"_s, "new translation");
    }
    void cleanup() {
        for (const qint64 pid : running_updaters())
            kill_process(pid);
        for (const QString& line : marker_lines())
            ::kill(line.section(u' ', 1, 1).toInt(), SIGKILL);
        for (QProcess* process : std::as_const(m_targets)) {
            process->kill();
            process->waitForFinished();
        }
        qDeleteAll(m_targets);
        m_targets.clear();
        qunsetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void installs_and_starts_the_new_version() {
        put_program(m_source, "new", "reports");
        const qint64 pid = start_target(u"0.3"_s);

        QCOMPARE(run(arguments(pid)), 0);

        const auto files = snapshot(m_app);
        QCOMPARE(files.keys(),
                 QStringList({u"QuillmarManager.exe"_s, u"core.dll"_s, u"plugins"_s,
                              u"plugins/new.dll"_s, u"plugins/old.dll"_s, u"settings.ini"_s,
                              u"stand_in.txt"_s, u"translations"_s, u"translations/ru.qm"_s}));
        QCOMPARE(files[u"core.dll"_s], "new core");
        QCOMPARE(files[u"translations/ru.qm"_s], "new translation");
        QCOMPARE(files[u"settings.ini"_s], "kept by the update");
        QCOMPARE(marker_lines().size(), 1);
        QVERIFY(marker_lines().first().startsWith(u"new "_s));
        QVERIFY(marker_lines().first().endsWith(u' ' + QFileInfo(m_app).canonicalFilePath()));
        // The work folder with the backup is gone once the new version reported, and
        // nothing was written beside the two folders.
        QCOMPARE(root_entries(), QStringList{u"app"_s});
    }

    // The backup stays while the new version has not reported; one that never reports is
    // rolled back when the time is up.
    void keeps_the_backup_until_the_new_version_reports() {
        put_program(m_source, "new", "lives");
        const auto before = snapshot(m_app);
        BoxAnswerer answerer;
        UpdaterTiming timing = kTiming;
        timing.report_limit = 3s;
        UpdaterWindow window(arguments(ended_target()), timing);
        QSignalSpy finished(&window, &UpdaterWindow::finished);
        window.start();

        QTRY_VERIFY(!marker_lines().isEmpty() && marker_lines().first().startsWith(u"new "_s));
        QVERIFY(QFileInfo(m_work + u"/backup/core.dll"_s).isFile());
        QCOMPARE(pending_update_work_dir(m_app), m_work);
        QVERIFY(finished.isEmpty());

        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(answerer.texts,
                 QStringList{u"Не удалось установить обновление: новая версия не сообщила об "
                             "успешном запуске за 3 с. Восстановлена прежняя версия."_s});
        auto after = snapshot(m_app);
        after.remove(u"update.log"_s);
        QCOMPARE(after, before);
        QTRY_VERIFY(marker_lines().last().startsWith(u"old "_s));
        QCOMPARE(root_entries(), QStringList{u"app"_s});
    }

    void failure_restores_the_old_files() {
        QFETCH(QByteArray, blocker);
        put_program(m_source, "new", blocker.isEmpty() ? "exits" : "reports");
        if (!blocker.isEmpty()) {
            // A folder where the update brings a file: renaming onto it fails mid-way, after
            // the files sorted before it have been replaced.
            put(m_source + u"/"_s + QString::fromUtf8(blocker), "new file");
            put(m_app + u"/"_s + QString::fromUtf8(blocker) + u"/inside.txt"_s, "in the way");
        }
        const auto blocked = snapshot(m_app);
        BoxAnswerer answerer;

        QCOMPARE(run(arguments(start_target(u"0.1"_s))), 1);

        auto after = snapshot(m_app);
        after.remove(u"update.log"_s);
        const QByteArray log = test_support::read_file(m_app + u"/update.log"_s);
        QCOMPARE(after, blocked);
        QVERIFY(log.contains("Update to 2.3.0 failed"));
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(answerer.texts.first().startsWith(u"Не удалось установить обновление: "_s),
                 qPrintable(answerer.texts.first()));
        QVERIFY(answerer.texts.first().endsWith(u". Восстановлена прежняя версия."_s));
        QVERIFY(log.contains(QByteArray("Previous version restored from " + m_work.toUtf8() +
                                        "/backup and checked")));
        // The old version runs again; nothing needs the work folder any more.
        QTRY_VERIFY(!marker_lines().isEmpty() && marker_lines().last().startsWith(u"old "_s));
        QCOMPARE(root_entries(), QStringList{u"app"_s});
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
    }
    void failure_restores_the_old_files_data() {
        QTest::addColumn<QByteArray>("blocker");
        QTest::newRow("a target that cannot be replaced") << QByteArray("data.bin");
        QTest::newRow("new version ends at once") << QByteArray();
    }

    void waits_for_the_program_then_offers_a_forced_stop() {
        QFETCH(QString, answer);
        QFETCH(int, exit_code);
        put_program(m_source, "new", "reports");
        const auto before = snapshot(m_app);
        const qint64 pid = start_target(u"60"_s);
        BoxAnswerer answerer(answer);

        QCOMPARE(run(arguments(pid)), exit_code);

        QCOMPARE(answerer.texts.size(), 1);
        QCOMPARE(m_targets.first()->state() == QProcess::NotRunning ||
                     m_targets.first()->waitForFinished(1000),
                 exit_code == 0);
        if (exit_code == 1)
            QCOMPARE(snapshot(m_app), before);
        else
            QCOMPARE(snapshot(m_app)[u"core.dll"_s], "new core");
    }
    void waits_for_the_program_then_offers_a_forced_stop_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("cancel") << u"Отмена"_s << 1;
        QTest::newRow("force") << u"Завершить принудительно"_s << 0;
    }

    // Copies of the program the operator started hold the same files as the one that
    // started the updater: the updater waits for them too, and a forced stop ends them all.
    void waits_for_every_copy_of_the_program() {
        QFETCH(QString, answer);
        QFETCH(int, exit_code);
        put_program(m_source, "new", "reports");
        const auto before = snapshot(m_app);
        QList<QProcess*> copies;
        for (int i = 0; i < 2; ++i) {
            m_targets.append(new QProcess(this));
            m_targets.last()->start(m_app + u"/QuillmarManager.exe"_s);
            QVERIFY(m_targets.last()->waitForStarted());
            copies.append(m_targets.last());
        }
        QTRY_COMPARE(marker_lines().size(), 2);
        BoxAnswerer answerer(answer);

        QCOMPARE(run(arguments(ended_target())), exit_code);

        QCOMPARE(answerer.texts, QStringList{u"Программа всё ещё работает и мешает обновлению."_s});
        for (QProcess* copy : std::as_const(copies))
            QCOMPARE(copy->state() == QProcess::NotRunning || copy->waitForFinished(2000),
                     exit_code == 0);
        if (exit_code == 1)
            QCOMPARE(snapshot(m_app), before);
        else
            QCOMPARE(snapshot(m_app)[u"core.dll"_s], "new core");
    }
    void waits_for_every_copy_of_the_program_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("cancel") << u"Отмена"_s << 1;
        QTest::newRow("force") << u"Завершить принудительно"_s << 0;
    }

    // Whatever --work-dir names, the updater removes it only when it is a work folder that
    // preparation made; anything else stays as it was, and the log says why.
    void removes_only_its_own_work_folder() {
        QFETCH(QString, folder);
        QFETCH(bool, marker);
        QFETCH(bool, own);
        put_program(m_source, "new", "reports");
        const QString work = QString(folder)
                                 .replace(u"@temp"_s, m_root->path())
                                 .replace(u"@outside"_s, m_outside->path())
                                 .replace(u"@work"_s, m_work);
        if (!own) {
            put(work + u"/thesis.docx"_s, "years of work");
            put(work + u"/Photos/holiday.jpg"_s, "memories");
        }
        const QString marker_name = u"/quillmar_update.marker"_s;
        if (marker && !own)
            QVERIFY(QFile::copy(m_work + marker_name, work + marker_name));
        const auto kept = snapshot(work);
        UpdaterArguments args = arguments(ended_target());
        args.work_dir = work;

        QCOMPARE(run(args), 0);

        QCOMPARE(snapshot(m_app)[u"core.dll"_s], "new core");
        if (own) {
            QVERIFY(!QFileInfo::exists(work));
            QVERIFY(log_lines().isEmpty());
            return;
        }
        QVERIFY(QFileInfo(work).isDir());
        const auto now = snapshot(work);
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            QCOMPARE(now.value(it.key()), it.value());
        QCOMPARE(log_lines().size(), 2);
        QVERIFY2(log_lines().last().contains(u"Work folder "_s + work + u" left in place"_s),
                 qPrintable(log_lines().last()));
    }
    void removes_only_its_own_work_folder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("own");
        QTest::newRow("made by preparation") << u"@work"_s << true << true;
        QTest::newRow("documents") << u"@outside/Documents"_s << false << false;
        QTest::newRow("documents with a marker") << u"@outside/Documents"_s << true << false;
        QTest::newRow("in the temporary folder, named otherwise")
            << u"@temp/Documents"_s << true << false;
        QTest::newRow("so named, without the marker")
            << u"@temp/quillmar_update_mine"_s << false << false;
        QTest::newRow("so named, deeper in the temporary folder")
            << u"@temp/other/quillmar_update_x"_s << true << false;
    }

    // A work folder of the operator's that has a "backup" folder of its own: the update is
    // refused before its journal exists, so no later repair can take that folder for the
    // update's backup.
    void work_folder_with_a_backup_folder_of_its_own_is_refused() {
        put_program(m_source, "new", "reports");
        const QString work = m_outside->filePath(u"Documents"_s);
        put(work + u"/backup/thesis.docx"_s, "years of work");
        const auto before = snapshot(m_app);
        UpdaterArguments args = arguments(ended_target());
        args.work_dir = work;
        BoxAnswerer answerer;

        QCOMPARE(run(args), 1);
        // The old version it started again quits; then the same command once more.
        QTRY_VERIFY(!marker_lines().isEmpty());
        for (const QString& line : marker_lines())
            ::kill(line.section(u' ', 1, 1).toInt(), SIGKILL);
        QTRY_VERIFY(processes_with_image(m_app + u"/QuillmarManager.exe"_s).isEmpty());
        QCOMPARE(run(args), 1);

        answerer.texts.removeDuplicates(); // each run says the same
        QCOMPARE(
            answerer.texts,
            QStringList{u"Не удалось установить обновление: в рабочей папке уже есть папка "_s +
                        work + u"/backup. Файлы программы не изменены."_s});
        auto after = snapshot(m_app);
        after.remove(u"update.log"_s);
        QCOMPARE(after, before);
        QCOMPARE(snapshot(work).keys(), QStringList({u"backup"_s, u"backup/thesis.docx"_s}));
    }

    // Killed at any step, the folder is repaired by the next run of the updater with the same
    // command (the update is then installed) or by the next start of the program (the old
    // version is restored): byte for byte one or the other, and the box says which.
    void killed_updater_is_repaired() {
        QFETCH(QString, step);
        QFETCH(bool, rerun);
        QFETCH(QString, box);
        put_program(m_source, "new", step == u"new version" ? "lives" : "reports");
        put_packaged_updater();
        const auto before = snapshot(m_app);
        kill_updater_at(step);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pending_update_work_dir(m_app).isEmpty(), step == u"waiting");

        QStringList texts;
        if (rerun)
            put_program(m_source, "new", "reports");
        const auto brought = updated(before); // the run removes the package
        if (rerun) {
            BoxAnswerer answerer;
            QCOMPARE(run(arguments(ended_target())), 0);
            texts = answerer.texts;
        } else if (const QString text = start_program_after_kill(!box.isEmpty()); !text.isEmpty()) {
            texts.append(text);
        }

        auto after = snapshot(m_app);
        after.remove(u"update.log"_s);
        QCOMPARE(after, rerun ? brought : before);
        QCOMPARE(texts, box.isEmpty() ? QStringList() : QStringList{box});
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
        // Nothing needs the work folder any more, except after a kill before the update began:
        // no journal names it then.
        QCOMPARE(root_entries(), step == u"waiting" && !rerun
                                     ? QStringList({u"app"_s, QFileInfo(m_work).fileName()})
                                     : QStringList{u"app"_s});
        QTRY_VERIFY(!marker_lines().isEmpty() &&
                    marker_lines().last().startsWith(rerun ? u"new "_s : u"old "_s));
    }
    void killed_updater_is_repaired_data() {
        // The update brings six files, in this order: QuillmarManager.exe, QuillmarUpdater.exe,
        // core.dll, plugins/new.dll, stand_in.txt, translations/ru.qm; three of them replace
        // files of the old version.
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("rerun");
        QTest::addColumn<QString>("box");
        const QString unchanged = u"Обновление до версии 2.3.0 было прервано и не завершено. "
                                  "Файлы программы не изменены."_s;
        const QString restored = u"Обновление до версии 2.3.0 было прервано и не завершено. "
                                 "Восстановлена прежняя версия."_s;
        const QList<std::pair<const char*, QString>> steps = {
            {"waiting", {}},          {"backed_up 1", unchanged}, {"backed_up 3", unchanged},
            {"renamed 1", restored},  {"replaced 1", restored},   {"renamed 3", restored},
            {"replaced 4", restored}, {"replaced 6", restored},   {"new version", restored},
        };
        for (const auto& [step, box] : steps) {
            QTest::addRow("%s, updater again", step)
                << QString::fromLatin1(step) << true << QString();
            QTest::addRow("%s, program", step) << QString::fromLatin1(step) << false << box;
        }
    }

    // Killed between starting its journal and naming it in the application folder, a run left
    // a journal nothing points at: the same command again installs. A journal of another
    // folder's update is none of this run's to remove: the run is refused.
    void journal_nothing_names_is_dropped_by_a_rerun() {
        QFETCH(QByteArray, lines);
        QFETCH(bool, installs);
        put_program(m_source, "new", "reports");
        put_packaged_updater();
        const auto before = snapshot(m_app);
        put(update_files::journal_path(m_work),
            lines.replace("@APP@", QFile::encodeName(m_app))
                .replace("@OTHER@", QFile::encodeName(m_outside->path())));
        const auto brought = updated(before); // the run removes the package
        BoxAnswerer answerer;

        QCOMPARE(run(arguments(ended_target())), installs ? 0 : 1);

        auto after = snapshot(m_app);
        after.remove(u"update.log"_s);
        QCOMPARE(after, installs ? brought : before);
        if (!installs)
            QVERIFY2(answerer.texts.value(0).contains(u"не удалось начать журнал"_s),
                     qPrintable(answerer.texts.join(u'\n')));
    }
    void journal_nothing_names_is_dropped_by_a_rerun_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("installs");
        const QByteArray header = R"({"app_dir":"@APP@","source_dir":"src","exe_name":)"
                                  R"("QuillmarManager.exe","version":"2.3.0"})"
                                  "\n";
        const QByteArray files = "{\"file\":\"core.dll\",\"existed\":true}\n";
        const QByteArray phase = "{\"phase\":\"backing_up\"}\n";
        QTest::newRow("whole") << header + files + phase << true;
        QTest::newRow("header only") << header << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("another folder's")
            << QByteArray(header).replace("@APP@", "@OTHER@") + files + phase << false;
    }

    // Killed while the new version runs and has not reported: the repair ends the new version
    // (a copy of the program like any other) and restores the old one.
    void killed_while_the_new_version_runs_is_rolled_back() {
        put_program(m_source, "new", "lives");
        const auto before = snapshot(m_app);
        QProcess updater;
        updater.setWorkingDirectory(m_work);
        updater.start(QStringLiteral(QUILLMAR_UPDATER_PATH),
                      updater_command(m_work, ended_target()));
        QTRY_VERIFY_WITH_TIMEOUT(!marker_lines().isEmpty(), 20000);
        QVERIFY(marker_lines().first().startsWith(u"new "_s));
        updater.kill();
        QVERIFY(updater.waitForFinished());

        const ParsedUpdaterArguments resume = parse_updater_arguments(
            {u"--resume"_s, m_work, u"--target-pid"_s, QString::number(ended_target())});
        QVERIFY2(resume.arguments, qPrintable(resume.error));
        BoxAnswerer answerer(u"Завершить принудительно"_s);
        QCOMPARE(run(*resume.arguments), 1);

        auto after = snapshot(m_app);
        after.remove(u"update.log"_s);
        QCOMPARE(after, before);
        answerer.texts.removeDuplicates();
        QCOMPARE(answerer.texts,
                 QStringList({u"Программа всё ещё работает и мешает обновлению."_s,
                              u"Обновление до версии 2.3.0 было прервано и не завершено. "
                              "Восстановлена прежняя версия."_s}));
    }

    // A backup that no longer matches what the journal noted is not put back, and the box
    // says that the old version is not restored, where the backup is and what differs.
    void rollback_that_does_not_match_the_journal_says_so() {
        QFETCH(bool, rerun);
        QFETCH(QString, start);
        put_program(m_source, "new", "reports");
        put_packaged_updater();
        kill_updater_at(u"replaced 4"_s);
        if (QTest::currentTestFailed())
            return;
        // Changed after it was noted: a disk that lost it, a hand in the folder.
        put(m_work + u"/backup/core.dll"_s, "old cor3");

        QStringList texts;
        if (rerun) {
            BoxAnswerer answerer;
            QCOMPARE(run(arguments(ended_target())), 1);
            texts = answerer.texts;
        } else {
            texts.append(start_program_after_kill(true));
        }

        const QString backup = m_work + u"/backup"_s;
        QCOMPARE(texts, QStringList{start +
                                    u"Прежнюю версию восстановить не удалось, резервная "
                                    "копия: "_s +
                                    backup + u". Отличаются: core.dll (другое содержимое)."_s});
        // The rest is restored, the update stays pending with its backup, and a mixed folder
        // is not started.
        QCOMPARE(test_support::read_file(m_app + u"/core.dll"_s), "new core");
        QVERIFY(!QFileInfo::exists(m_app + u"/plugins/new.dll"_s));
        QVERIFY(!QFileInfo::exists(m_app + u"/QuillmarUpdater.exe"_s));
        QCOMPARE(test_support::read_file(m_app + u"/stand_in.txt"_s).left(9), "old\nlives");
        QCOMPARE(pending_update_work_dir(m_app), m_work);
        QVERIFY(QFileInfo(backup + u"/QuillmarManager.exe"_s).isFile());
        QVERIFY(log_lines().join(u'\n').contains(u"Differs from the backup: core.dll"_s));
        QTest::qWait(300);
        QVERIFY(marker_lines().isEmpty());
    }
    void rollback_that_does_not_match_the_journal_says_so_data() {
        QTest::addColumn<bool>("rerun");
        QTest::addColumn<QString>("start");
        QTest::newRow("updater again")
            << true
            << u"Не удалось установить обновление: не удалось отменить прерванное обновление до "
               "версии 2.3.0. "_s;
        QTest::newRow("program") << false
                                 << u"Обновление до версии 2.3.0 было прервано и не завершено. "_s;
    }

    // The next update of the folder first undoes the one an earlier updater left half done,
    // and removes its work folder.
    void next_update_first_rolls_back_an_interrupted_one() {
        put_program(m_source, "new", "reports");
        kill_updater_at(u"replaced 3"_s);
        QVERIFY(QFileInfo::exists(m_app + u"/plugins/new.dll"_s));
        QCOMPARE(test_support::read_file(m_app + u"/core.dll"_s), "new core");
        const QString first_work = m_work;
        m_work = create_update_work_dir();
        m_source = m_work + u"/extracted/Quillmar"_s;
        put_program(m_source, "newer", "reports");
        put(m_source + u"/core.dll"_s, "newer core");

        QCOMPARE(run(arguments(ended_target())), 0);

        const auto files = snapshot(m_app);
        QCOMPARE(files.keys(),
                 QStringList({u"QuillmarManager.exe"_s, u"core.dll"_s, u"plugins"_s,
                              u"plugins/old.dll"_s, u"settings.ini"_s, u"stand_in.txt"_s}));
        QCOMPARE(files[u"core.dll"_s], "newer core");
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
        QCOMPARE(root_entries(), QStringList{u"app"_s});
        QVERIFY(!QFileInfo::exists(first_work));
    }

    // An earlier update that the new version confirmed, whose work folder could not be
    // emptied, stays pending: the next update finishes it and keeps its files.
    void next_update_keeps_a_confirmed_earlier_one() {
        put_program(m_source, "new", "reports");
        UpdateInstaller earlier(arguments(ended_target()));
        earlier.back_up();
        earlier.install();
        earlier.mark_installed();
        QVERIFY(test_support::write_file(update_files::started_marker_path(m_work), {}));
        const auto confirmed = snapshot(m_app);
        const QString first_work = m_work;
        m_work = create_update_work_dir();
        m_source = m_work + u"/extracted/Quillmar"_s;
        put_program(m_source, "newer", "reports");
        put(m_source + u"/core.dll"_s, "newer core");

        auto expected = updated(confirmed);
        expected.remove(u"update_pending"_s);

        QCOMPARE(run(arguments(ended_target())), 0);

        QCOMPARE(snapshot(m_app), expected);
        QCOMPARE(snapshot(m_app)[u"translations/ru.qm"_s], "new translation");
        QVERIFY(pending_update_work_dir(m_app).isEmpty());
        QCOMPARE(root_entries(), QStringList{u"app"_s});
        QVERIFY(!QFileInfo::exists(first_work));
    }

    void validates_its_arguments() {
        QFETCH(QStringList, replace);
        QFETCH(QString, error);
        put(m_source + u"/QuillmarManager.exe"_s, "new");
        QStringList args = updater_command(m_work, 4242);
        // Rows name the folders as @app and @work: they are made only after the rows.
        if (!replace.isEmpty())
            args[args.indexOf(replace[0]) + 1] =
                QString(replace[1]).replace(u"@app"_s, m_app).replace(u"@work"_s, m_work);
        const ParsedUpdaterArguments parsed = parse_updater_arguments(args);
        QCOMPARE(parsed.error.section(u'«', 0, 0), error);
        QCOMPARE(parsed.arguments.has_value(), error.isEmpty());
    }
    void validates_its_arguments_data() {
        QTest::addColumn<QStringList>("replace");
        QTest::addColumn<QString>("error");
        QTest::newRow("valid") << QStringList() << QString();
        QTest::newRow("pid not a number")
            << QStringList{u"--target-pid"_s, u"12ab"_s} << u"Неверный идентификатор процесса: "_s;
        QTest::newRow("exe name with a path")
            << QStringList{u"--exe-name"_s, u"../QuillmarManager.exe"_s}
            << u"Неверное имя программы: "_s;
        QTest::newRow("app dir without the exe")
            << QStringList{u"--app-dir"_s, u"@work"_s} << u"В папке приложения "_s;
        QTest::newRow("source without the exe")
            << QStringList{u"--source-dir"_s, u"@work"_s} << u"В папке обновления "_s;
        QTest::newRow("work dir missing")
            << QStringList{u"--work-dir"_s, u"@work/none"_s} << u"Рабочая папка обновления "_s;
        QTest::newRow("work dir inside the app")
            << QStringList{u"--work-dir"_s, u"@app/plugins"_s}
            << u"Рабочая папка обновления не может лежать в папке приложения."_s;
    }

    // --resume names only an update that its application folder still names as pending.
    void resume_needs_a_pending_update() {
        put_program(m_source, "new", "reports");
        const QStringList command = {u"--resume"_s, m_work, u"--target-pid"_s, u"4242"_s};
        QCOMPARE(parse_updater_arguments(command).error.section(u'«', 0, 0),
                 u"Незавершённое обновление в папке "_s);

        UpdateJournal journal;
        journal.app_dir = m_app;
        journal.source_dir = m_source;
        journal.exe_name = u"QuillmarManager.exe"_s;
        journal.version = u"2.3.0"_s;
        journal.work_dir = m_work;
        UpdateJournalWriter().begin(journal);
        const ParsedUpdaterArguments parsed = parse_updater_arguments(command);
        QVERIFY2(parsed.arguments, qPrintable(parsed.error));
        QVERIFY(parsed.arguments->resume);
        QCOMPARE(parsed.arguments->app_dir, QFileInfo(m_app).canonicalFilePath());
        QCOMPARE(parsed.arguments->version, u"2.3.0"_s);

        // A folder that names another update as pending is not repaired from this one.
        set_pending_update(m_app, m_outside->path());
        QVERIFY(!parse_updater_arguments(command).arguments);
    }

    // The real executable, started as the program starts it.
    void executable_installs_an_update() {
        put_program(m_source, "new", "reports");
        QProcess updater;
        updater.setWorkingDirectory(m_work);
        updater.start(QStringLiteral(QUILLMAR_UPDATER_PATH),
                      updater_command(m_work, start_target(u"0.2"_s)));
        QVERIFY(updater.waitForFinished(20000));
        QCOMPARE(updater.exitCode(), 0);
        QCOMPARE(test_support::read_file(m_app + u"/core.dll"_s), "new core");
        QCOMPARE(root_entries(), QStringList{u"app"_s});
    }
};

QTEST_MAIN(TestUpdater)
#include "test_updater.moc"

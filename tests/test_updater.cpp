#include "test_support.h"
#include "updater_arguments.h"
#include "updater_window.h"

#include <QAbstractButton>
#include <QApplication>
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

// Every file below root with its bytes, by relative path.
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), test_support::read_file(path));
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

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QTemporaryDir> m_outside;
    QString m_app, m_work, m_source, m_marker;
    QList<QProcess*> m_targets;

    // A stand-in program: notes "{tag} {cwd}" in the marker file, then lives on or ends.
    QByteArray stand_in(const QByteArray& tag, bool lives_on) const {
        QByteArray script =
            "#!/bin/sh\necho \"" + tag + " $$ $(pwd)\" >> '" + m_marker.toUtf8() + "'\n";
        return script + (lives_on ? "exec sleep 20\n" : "exit 1\n");
    }
    void put(const QString& path, const QByteArray& bytes, bool executable = false) {
        QVERIFY(test_support::write_file(path, bytes));
        if (executable)
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }
    qint64 start_target(const QString& seconds) {
        auto* process = new QProcess(this);
        process->start(u"sleep"_s, {seconds});
        process->waitForStarted();
        m_targets.append(process);
        return process->processId();
    }
    UpdaterArguments arguments(qint64 pid) const {
        return {m_app, m_source, u"QuillmarManager.exe"_s, pid, u"2.3.0"_s, m_work};
    }
    QStringList marker_lines() const { return test_support::read_lines(m_marker); }
    // Runs the updater window to its end; returns its exit code.
    int run(const UpdaterArguments& args) {
        UpdaterWindow window(args, {3s, 2s, 20ms, 600ms});
        QSignalSpy finished(&window, &UpdaterWindow::finished);
        window.show();
        window.start();
        if (!finished.wait(15000))
            return -1;
        return finished.first().first().toInt();
    }
    QStringList root_entries() const {
        return QDir(m_root->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private slots:
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        m_outside = std::make_unique<QTemporaryDir>();
        m_app = m_root->filePath(u"app"_s);
        m_work = m_root->filePath(u"quillmar_update_x"_s);
        m_source = m_work + u"/extracted/Quillmar"_s;
        m_marker = m_outside->filePath(u"started.txt"_s);
        put(m_app + u"/QuillmarManager.exe"_s, stand_in("old", true), true);
        put(m_app + u"/core.dll"_s, "old core");
        put(m_app + u"/settings.ini"_s, "kept by the update");
        put(m_app + u"/plugins/old.dll"_s, "old plugin");
        put(m_source + u"/core.dll"_s, "new core");
        put(m_source + u"/plugins/new.dll"_s, "new plugin");
        put(m_source + u"/translations/ru.qm"_s, "new translation");
    }
    void cleanup() {
        for (const QString& line : marker_lines())
            ::kill(line.section(u' ', 1, 1).toInt(), SIGKILL);
        for (QProcess* process : std::as_const(m_targets)) {
            process->kill();
            process->waitForFinished();
        }
        qDeleteAll(m_targets);
        m_targets.clear();
    }

    void installs_and_starts_the_new_version() {
        put(m_source + u"/QuillmarManager.exe"_s, stand_in("new", true), true);
        const qint64 pid = start_target(u"0.3"_s);

        QCOMPARE(run(arguments(pid)), 0);

        const auto files = snapshot(m_app);
        QCOMPARE(files.keys(),
                 QStringList({u"QuillmarManager.exe"_s, u"core.dll"_s, u"plugins/new.dll"_s,
                              u"plugins/old.dll"_s, u"settings.ini"_s, u"translations/ru.qm"_s}));
        QCOMPARE(files[u"core.dll"_s], "new core");
        QCOMPARE(files[u"translations/ru.qm"_s], "new translation");
        QCOMPARE(files[u"settings.ini"_s], "kept by the update");
        QTRY_COMPARE(marker_lines().size(), 1);
        QVERIFY(marker_lines().first().startsWith(u"new "_s));
        QVERIFY(marker_lines().first().endsWith(u' ' + QFileInfo(m_app).canonicalFilePath()));
        // The work folder is gone, and nothing was written beside the two folders.
        QCOMPARE(root_entries(), QStringList{u"app"_s});
    }

    void failure_restores_the_old_files() {
        QFETCH(QByteArray, blocker);
        put(m_source + u"/QuillmarManager.exe"_s, stand_in("new", !blocker.isEmpty()), true);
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
        const QByteArray log = after.take(u"update_error.log"_s);
        QCOMPARE(after, blocked);
        QVERIFY(log.contains("Update to 2.3.0 failed"));
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(answerer.texts.first().startsWith(u"Не удалось установить обновление: "_s),
                 qPrintable(answerer.texts.first()));
        QVERIFY(answerer.texts.first().endsWith(u". Восстановлена прежняя версия."_s));
        // The old version runs again; the work folder with the backup stays.
        QTRY_VERIFY(!marker_lines().isEmpty() && marker_lines().last().startsWith(u"old "_s));
        QVERIFY(QFileInfo(m_work + u"/backup/core.dll"_s).isFile());
        QCOMPARE(root_entries(), QStringList({u"app"_s, u"quillmar_update_x"_s}));
    }
    void failure_restores_the_old_files_data() {
        QTest::addColumn<QByteArray>("blocker");
        QTest::newRow("a target that cannot be replaced") << QByteArray("data.bin");
        QTest::newRow("new version ends at once") << QByteArray();
    }

    void waits_for_the_program_then_offers_a_forced_stop() {
        QFETCH(QString, answer);
        QFETCH(int, exit_code);
        put(m_source + u"/QuillmarManager.exe"_s, stand_in("new", true), true);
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

    void validates_its_arguments() {
        QFETCH(QStringList, replace);
        QFETCH(QString, error);
        put(m_source + u"/QuillmarManager.exe"_s, "new");
        QStringList args = {u"--app-dir"_s,    m_app,           u"--source-dir"_s,
                            m_source,          u"--exe-name"_s, u"QuillmarManager.exe"_s,
                            u"--target-pid"_s, u"4242"_s,       u"--version"_s,
                            u"2.3.0"_s,        u"--work-dir"_s, m_work};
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

    // The real executable, started as the program starts it.
    void executable_installs_an_update() {
        put(m_source + u"/QuillmarManager.exe"_s, stand_in("new", true), true);
        QProcess updater;
        updater.setWorkingDirectory(m_work);
        updater.start(QStringLiteral(QUILLMAR_UPDATER_PATH),
                      {u"--app-dir"_s, m_app, u"--source-dir"_s, m_source, u"--exe-name"_s,
                       u"QuillmarManager.exe"_s, u"--target-pid"_s,
                       QString::number(start_target(u"0.2"_s)), u"--version"_s, u"2.3.0"_s,
                       u"--work-dir"_s, m_work});
        QVERIFY(updater.waitForFinished(20000));
        QCOMPARE(updater.exitCode(), 0);
        QCOMPARE(test_support::read_file(m_app + u"/core.dll"_s), "new core");
        QCOMPARE(root_entries(), QStringList{u"app"_s});
    }
};

QTEST_MAIN(TestUpdater)
#include "test_updater.moc"

#include "auto_update_service.h"
#include "detached_process.h"
#include "update_recovery.h"
#include "update_work_dir.h"

#include <QDir>
#include <QFileInfo>

namespace {

void start_or_throw(const QString& program, const QStringList& arguments,
                    const QString& working_directory) {
    const DetachedStart start = start_detached_process(program, arguments, working_directory);
    if (!start.started)
        throw UpdateError(start.error.toStdString());
}

// A full path: a bare "cmd.exe" is also looked for in the working directory.
QString command_interpreter() {
    const QString root = qEnvironmentVariable("SystemRoot");
    return root.isEmpty() ? QStringLiteral("cmd.exe")
                          : QDir(root).filePath(QStringLiteral("System32/cmd.exe"));
}

} // namespace

QStringList AutoUpdateService::gui_updater_arguments(const QString& app_exe,
                                                     const QString& source_dir,
                                                     const QString& work_dir, qint64 target_pid,
                                                     const QString& version) {
    const QFileInfo exe(app_exe);
    return {QStringLiteral("--app-dir"),    QDir::toNativeSeparators(exe.absolutePath()),
            QStringLiteral("--source-dir"), QDir::toNativeSeparators(source_dir),
            QStringLiteral("--exe-name"),   exe.fileName(),
            QStringLiteral("--target-pid"), QString::number(target_pid),
            QStringLiteral("--version"),    version,
            QStringLiteral("--work-dir"),   QDir::toNativeSeparators(work_dir)};
}

void AutoUpdateService::launch_gui_updater(const QString& app_exe, const QString& source_dir,
                                           const QString& work_dir, qint64 target_pid,
                                           const QString& version) {
    // The new version's own updater, from the verified package: one run from the application
    // folder would hold its own executable and libraries open while it replaces them.
    const QString app_dir = QFileInfo(app_exe).absolutePath();
    const QString name = QStringLiteral("QuillmarUpdater.exe");
    QString updater = QDir(source_dir).filePath(name);
    if (!QFileInfo(updater).isFile())
        updater = QDir(app_dir).filePath(name);
    try {
        if (!QFileInfo(updater).isFile())
            throw UpdateError("Файл QuillmarUpdater.exe не найден в папке приложения.");
        // An update the last one left to finish is finished first, by this version: the new
        // updater must find nothing of it that could be undone.
        finish_update_after_updater(app_dir);
        start_or_throw(updater,
                       gui_updater_arguments(app_exe, source_dir, work_dir, target_pid, version),
                       work_dir);
    } catch (...) {
        remove_update_work_dir(work_dir, QDir::tempPath());
        throw;
    }
}

void AutoUpdateService::launch_update_script(const QString& script_path, const QString& work_dir) {
    start_or_throw(command_interpreter(),
                   {QStringLiteral("/c"), QDir::toNativeSeparators(script_path)}, work_dir);
}

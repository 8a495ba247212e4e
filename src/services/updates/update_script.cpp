#include "auto_update_service.h"
#include "errors.h"

#include <QDir>
#include <QSaveFile>

namespace {

// cmd.exe reads a batch file line by line and expands %NAME% before anything else, also
// inside set "X=...". A literal % is written %%; a double quote or a line break cannot be
// carried at all. The executable's name also appears unquoted in a log line, so it must be
// free of the characters that chain or redirect commands there.
QString batch_value(const QString& value, bool unquoted_use) {
    static const QString never = QStringLiteral("\"\r\n");
    static const QString operators = QStringLiteral("&|<>^()");
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || never.contains(c) || (unquoted_use && operators.contains(c)))
            throw UpdateError(QStringLiteral("Cannot use this path in the update script: %1")
                                  .arg(value)
                                  .toStdString());
    }
    QString escaped = value;
    escaped.replace(u'%', QStringLiteral("%%"));
    return escaped;
}

// The script is only ever run by cmd.exe, whatever platform wrote it.
QString windows_path(QString path) {
    return path.replace(u'/', u'\\');
}

} // namespace

QByteArray AutoUpdateService::update_script_text(const QString& app_dir, const QString& source_dir,
                                                 const QString& exe_name, qint64 target_pid) {
    const QString robocopy_flags = QStringLiteral("/E /NFL /NDL /NJH /NJS /NP");
    const QStringList lines = {
        QStringLiteral("@echo off"),
        QStringLiteral("setlocal EnableExtensions"),
        QStringLiteral("set \"APP_DIR=%1\"").arg(batch_value(windows_path(app_dir), false)),
        QStringLiteral("set \"SRC_DIR=%1\"").arg(batch_value(windows_path(source_dir), false)),
        QStringLiteral("set \"EXE_NAME=%1\"").arg(batch_value(exe_name, true)),
        QStringLiteral("set \"TARGET_PID=%1\"").arg(target_pid),
        QStringLiteral("set \"BACKUP_DIR=%TEMP%\\quillmar_backup_%RANDOM%%RANDOM%\""),
        QStringLiteral("set \"UPDATE_LOG=%APP_DIR%\\update_error.log\""),
        // Redirections go first so that no log line ends in a blank.
        QStringLiteral("> \"%UPDATE_LOG%\" echo [%DATE% %TIME%] Update start"),
        QStringLiteral("if not exist \"%SRC_DIR%\\%EXE_NAME%\" ("),
        QStringLiteral(
            "    >> \"%UPDATE_LOG%\" echo Source executable not found: \"%SRC_DIR%\\%EXE_NAME%\""),
        QStringLiteral("    exit /b 3"),
        QStringLiteral(")"),
        QStringLiteral("set /a WAIT_LOOPS=0"),
        QStringLiteral(":wait_for_exit"),
        QStringLiteral("tasklist /FI \"PID eq %TARGET_PID%\" | find \"%TARGET_PID%\" >nul"),
        QStringLiteral("if errorlevel 1 goto wait_image_unlock"),
        QStringLiteral("if %WAIT_LOOPS% GEQ 180 goto force_stop"),
        QStringLiteral("set /a WAIT_LOOPS+=1"),
        QStringLiteral("timeout /t 1 /nobreak >nul"),
        QStringLiteral("goto wait_for_exit"),
        QStringLiteral(":force_stop"),
        QStringLiteral(">> \"%UPDATE_LOG%\" echo Timeout waiting for process %TARGET_PID%, "
                       "attempting force stop"),
        QStringLiteral("taskkill /PID %TARGET_PID% /T /F >nul 2>&1"),
        QStringLiteral("timeout /t 2 /nobreak >nul"),
        QStringLiteral("tasklist /FI \"PID eq %TARGET_PID%\" | find \"%TARGET_PID%\" >nul"),
        QStringLiteral("if not errorlevel 1 goto pid_still_running"),
        QStringLiteral(":wait_image_unlock"),
        QStringLiteral("set /a IMG_LOOPS=0"),
        QStringLiteral(":check_image"),
        QStringLiteral("tasklist /FI \"IMAGENAME eq %EXE_NAME%\" | find /I \"%EXE_NAME%\" >nul"),
        QStringLiteral("if errorlevel 1 goto backup"),
        QStringLiteral("if %IMG_LOOPS% GEQ 60 goto image_still_running"),
        QStringLiteral("set /a IMG_LOOPS+=1"),
        QStringLiteral("timeout /t 1 /nobreak >nul"),
        QStringLiteral("goto check_image"),
        QStringLiteral(":backup"),
        QStringLiteral("timeout /t 1 /nobreak >nul"),
        QStringLiteral("mkdir \"%BACKUP_DIR%\" >nul 2>&1"),
        QStringLiteral("robocopy \"%APP_DIR%\" \"%BACKUP_DIR%\" %1 /R:6 /W:2 >nul")
            .arg(robocopy_flags),
        QStringLiteral("set \"RC=%ERRORLEVEL%\""),
        QStringLiteral("if %RC% GEQ 8 ("),
        QStringLiteral("    >> \"%UPDATE_LOG%\" echo Auto-update failed during backup. Code %RC%"),
        QStringLiteral("    exit /b %RC%"),
        QStringLiteral(")"),
        QStringLiteral("robocopy \"%SRC_DIR%\" \"%APP_DIR%\" %1 /R:12 /W:2 >nul")
            .arg(robocopy_flags),
        QStringLiteral("set \"RC=%ERRORLEVEL%\""),
        QStringLiteral("if %RC% GEQ 8 goto rollback"),
        QStringLiteral("start \"\" \"%APP_DIR%\\%EXE_NAME%\""),
        QStringLiteral("timeout /t 2 /nobreak >nul"),
        QStringLiteral("tasklist /FI \"IMAGENAME eq %EXE_NAME%\" | find /I \"%EXE_NAME%\" >nul"),
        QStringLiteral("if errorlevel 1 goto rollback"),
        QStringLiteral(">> \"%UPDATE_LOG%\" echo Update success"),
        QStringLiteral("rmdir /S /Q \"%BACKUP_DIR%\" >nul 2>&1"),
        QStringLiteral("exit /b 0"),
        QStringLiteral(":rollback"),
        QStringLiteral("robocopy \"%BACKUP_DIR%\" \"%APP_DIR%\" %1 /R:6 /W:2 >nul")
            .arg(robocopy_flags),
        QStringLiteral("start \"\" \"%APP_DIR%\\%EXE_NAME%\""),
        QStringLiteral(">> \"%UPDATE_LOG%\" echo Auto-update failed. Rollback executed."),
        QStringLiteral("exit /b 2"),
        QStringLiteral(":pid_still_running"),
        QStringLiteral(">> \"%UPDATE_LOG%\" echo Auto-update aborted: process %TARGET_PID% is "
                       "still running after force stop."),
        QStringLiteral("exit /b 4"),
        QStringLiteral(":image_still_running"),
        QStringLiteral(">> \"%UPDATE_LOG%\" echo Auto-update aborted: %EXE_NAME% still running and "
                       "file lock may remain."),
        QStringLiteral("exit /b 5"),
    };
    QByteArray text;
    for (const QString& line : lines)
        text += line.toUtf8() + "\r\n";
    return text;
}

QString AutoUpdateService::build_update_script(const QString& app_dir, const QString& source_dir,
                                               const QString& exe_name, qint64 target_pid) {
    const QString path =
        QDir(QDir::tempPath()).filePath(QStringLiteral("quillmar_apply_update.cmd"));
    const QByteArray text = update_script_text(app_dir, source_dir, exe_name, target_pid);
    // Written beside and renamed into place: a link planted under the fixed name is
    // replaced, never followed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw FileError("Could not write " + path.toStdString() + ": " +
                        file.errorString().toStdString());
    return path;
}

#include "process_watch.h"

#ifdef Q_OS_WIN
#include "win_process_list.h"

#include <QDir>
#include <windows.h>
#else
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

#ifdef Q_OS_WIN

bool process_is_running(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

bool kill_process(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool killed = TerminateProcess(process, 1);
    CloseHandle(process);
    return killed;
}

QList<qint64> processes_with_image(const QString& path) {
    QList<qint64> found;
    for (const unsigned long pid :
         win32::processes_with_image(QDir::toNativeSeparators(path).toStdWString()))
        found.append(qint64(pid));
    return found;
}

#else

bool process_is_running(qint64 pid) {
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return false;
    // An ended child nobody has reaped yet still answers kill(); its state says "Z".
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype name_end = line.lastIndexOf(')');
    return name_end < 0 || line.mid(name_end + 2, 1) != "Z";
}

bool kill_process(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

QList<qint64> processes_with_image(const QString& path) {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    // An image replaced on disk while it runs reads as "{path} (deleted)".
    const QString replaced = QFileInfo(path).absoluteFilePath() + QStringLiteral(" (deleted)");
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid)
            continue;
        const QString image = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry));
        if (!image.isEmpty() && (image == wanted || image == replaced) && process_is_running(pid))
            found.append(pid);
    }
    return found;
}

#endif

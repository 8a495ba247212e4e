#include "single_instance.h"

#include "event_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

#ifdef Q_OS_WIN
#include "win_foreground.h"
#endif

SingleInstance::SingleInstance(const QString& data_dir, QObject* parent)
    : QObject(parent), m_request_file(QDir(data_dir).filePath(QStringLiteral("window_request"))),
      m_lock(QDir(data_dir).filePath(QStringLiteral("instance.lock"))),
      m_started_at(QDateTime::currentMSecsSinceEpoch()) {
    // Held for the program's whole run: only a holder that is gone makes the lock stale, never
    // its age (where the file system has no locks of its own to keep a live holder's).
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::claim() {
    QDir().mkpath(QFileInfo(m_request_file).absolutePath());
    if (m_lock.tryLock(0) || (left_by_a_dead_program_with_this_pid() && m_lock.tryLock(0))) {
        watch_requests();
        return true;
    }
    if (m_lock.error() == QLockFile::LockFailedError) {
        ask_holder_for_window();
        return false;
    }
    EventLog().log_event(QStringLiteral("single_instance"),
                         QStringLiteral("Блокировка папки данных не создана: второй запуск "
                                        "не будет остановлен"),
                         QStringLiteral("WARN"));
    return true;
}

// A lock that names this very process, which holds none yet, was left by a program that died
// under a process id that has come round again (after a restart; Wine's, after its server
// restarted): the holder looks alive to QLockFile, yet it is gone.
bool SingleInstance::left_by_a_dead_program_with_this_pid() {
    qint64 holder = 0;
    return m_lock.error() == QLockFile::LockFailedError &&
           m_lock.getLockInfo(&holder, nullptr, nullptr) &&
           holder == QCoreApplication::applicationPid() && m_lock.removeStaleLockFile();
}

void SingleInstance::ask_holder_for_window() {
#ifdef Q_OS_WIN
    // Windows lets only the process in the foreground (this one, just started by the
    // operator) hand the foreground on.
    qint64 holder = 0;
    if (m_lock.getLockInfo(&holder, nullptr, nullptr))
        win32::allow_set_foreground(static_cast<unsigned long>(holder));
#endif
    QFile request(m_request_file);
    if (request.open(QIODevice::WriteOnly | QIODevice::Truncate))
        request.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
                      QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
}

void SingleInstance::watch_requests() {
    QFile request(m_request_file);
    if (!request.exists())
        request.open(QIODevice::WriteOnly);
    request.close();
    m_watcher.addPath(m_request_file);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this,
            &SingleInstance::_on_request_changed, Qt::UniqueConnection);
    // A later start may have written its request after the lock was taken but before the
    // watch began: no change would ever be seen for it.
    _take_request();
}

void SingleInstance::_on_request_changed() {
    // A request file that went away (the folder was tidied) is made again and watched anew;
    // its going is no request.
    if (!QFileInfo::exists(m_request_file)) {
        watch_requests();
        return;
    }
    if (!m_watcher.files().contains(m_request_file))
        m_watcher.addPath(m_request_file);
    _take_request();
}

void SingleInstance::_take_request() {
    // One request is seen as a truncation and a write: only new content counts, and only
    // from a start later than this one (the file outlives the programs that wrote it).
    QFile request(m_request_file);
    const QByteArray content = request.open(QIODevice::ReadOnly) ? request.readAll() : QByteArray();
    if (content.isEmpty() || content == std::exchange(m_last_request, content))
        return;
    const QList<QByteArray> fields = content.split(' ');
    if (fields.size() == 2 && fields[1].toLongLong() < m_started_at)
        return;
    EventLog().log_event(QStringLiteral("single_instance"),
                         QStringLiteral("Повторный запуск с этой папкой данных: окно "
                                        "выведено вперёд"));
    emit window_requested();
}

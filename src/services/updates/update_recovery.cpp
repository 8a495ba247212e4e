#include "update_recovery.h"

#include "detached_process.h"
#include "update_journal.h"
#include "update_work_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

namespace {

// The journal of the update pending in app_dir, when it belongs to that folder and its
// updater is not running; otherwise nothing.
std::optional<UpdateJournal> abandoned_update(const QString& app_dir) {
    const QString work_dir = pending_update_work_dir(app_dir);
    if (work_dir.isEmpty())
        return std::nullopt;
    QLockFile lock(update_files::updater_lock_path(work_dir));
    lock.setStaleLockTime(0); // only an ended updater leaves its lock behind
    if (QFileInfo::exists(work_dir) && !lock.tryLock(0))
        return std::nullopt;
    const std::optional<UpdateJournal> journal = read_update_journal(work_dir);
    if (!journal ||
        QFileInfo(journal->app_dir).canonicalFilePath() != QFileInfo(app_dir).canonicalFilePath()) {
        // Nothing left to repair it from: the work folder is gone or is not this folder's.
        clear_pending_update(app_dir, work_dir);
        return std::nullopt;
    }
    return journal;
}

QString updater_for(const UpdateJournal& journal) {
    // The package's own updater: one run from the application folder would hold open the
    // very files it restores.
    const QString name = QStringLiteral("QuillmarUpdater.exe");
    const QString packaged = QDir(journal.source_dir).filePath(name);
    return QFileInfo(packaged).isFile() ? packaged : QDir(journal.app_dir).filePath(name);
}

} // namespace

QString remove_finished_update(const QString& app_dir, const QString& work_dir) {
    const QString left = remove_update_work_dir(work_dir, QDir::tempPath());
    // Still pending while its folder is there: the next attempt removes the rest.
    if (left.isEmpty() || !is_update_work_dir(work_dir, QDir::tempPath()))
        clear_pending_update(app_dir, work_dir);
    return left;
}

bool finish_update_after_updater(const QString& app_dir) {
    if (pending_update_work_dir(app_dir).isEmpty())
        return true;
    const std::optional<UpdateJournal> journal = abandoned_update(app_dir);
    if (!journal) // its updater still runs, or nothing is left
        return pending_update_work_dir(app_dir).isEmpty();
    if (!journal->confirmed())
        return true; // not this version's to finish: the next start repairs it
    return remove_finished_update(app_dir, journal->work_dir).isEmpty();
}

bool resume_interrupted_update(const QString& app_exe, qint64 own_pid) {
    const QString app_dir = QFileInfo(app_exe).absolutePath();
    const std::optional<UpdateJournal> journal = abandoned_update(app_dir);
    if (!journal)
        return false;
    if (journal->confirmed()) {
        remove_finished_update(app_dir, journal->work_dir);
        return false;
    }
    const DetachedStart started = start_detached_process(
        updater_for(*journal),
        {QStringLiteral("--resume"), QDir::toNativeSeparators(journal->work_dir),
         QStringLiteral("--target-pid"), QString::number(own_pid)},
        journal->work_dir);
    return started.started;
}

void mark_update_started(const QString& app_dir) {
    const QString work_dir = pending_update_work_dir(app_dir);
    if (work_dir.isEmpty())
        return;
    const std::optional<UpdateJournal> journal = read_update_journal(work_dir);
    if (!journal || journal->phase != UpdateJournal::Phase::Installed)
        return;
    QFile marker(update_files::started_marker_path(work_dir));
    if (!marker.open(QIODevice::WriteOnly))
        return;
    marker.close();
    if (abandoned_update(app_dir))
        remove_finished_update(app_dir, work_dir);
}

#include "update_installer.h"

#include "auto_update_service.h"
#include "disk_sync.h"
#include "errors.h"
#include "file_replace.h"
#include "update_recovery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

[[noreturn]] void fail(const QString& reason) {
    throw InstallFailure(reason.toStdString());
}

[[noreturn]] void file_failed(const QString& what, const QFileDevice& file) {
    throw FileError(what.toStdString() + " " + file.fileName().toStdString() + ": " +
                    file.errorString().toStdString());
}

struct Copied {
    qint64 size = 0;
    QByteArray sha256; // hex
};

// Copies `source` into the open `out` and, when `sync`, onto the disk; returns what it copied.
Copied copy_contents(const QString& source, QFileDevice& out, bool sync) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        file_failed(QStringLiteral("Could not read"), in);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Copied copied;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 got; (got = in.read(chunk.data(), chunk.size())) != 0;) {
        if (got < 0)
            file_failed(QStringLiteral("Could not read"), in);
        if (out.write(chunk.constData(), got) != got)
            file_failed(QStringLiteral("Could not write"), out);
        hash.addData(QByteArrayView(chunk.constData(), got));
        copied.size += got;
    }
    if (!out.flush() || (sync && !sync_to_disk(out.handle())))
        file_failed(QStringLiteral("Could not write"), out);
    out.setPermissions(in.permissions());
    copied.sha256 = hash.result().toHex();
    return copied;
}

// Writes `source` to a temporary file beside `target` and renames it over `target`, so the
// target is never half written. With `expected`, a source that differs from it is not put
// in place.
void copy_into_place(const QString& source, const QString& target, bool sync,
                     const UpdateJournal::File* expected = nullptr) {
    QString written;
    {
        QTemporaryFile out(target + QStringLiteral(".XXXXXX.new"));
        if (!out.open())
            file_failed(QStringLiteral("Could not write beside"), out);
        const Copied copied = copy_contents(source, out, sync);
        if (expected && (copied.size != expected->size || copied.sha256 != expected->sha256))
            throw FileError("The backup " + source.toStdString() +
                            " does not match what the journal noted of it");
        // close() keeps a temporary file's handle open, and Qt opens files on Windows without
        // share-delete, so the rename below would fail while it lives: let the object go.
        out.setAutoRemove(false);
        written = out.fileName();
    }
    try {
        replace_file(written, target);
    } catch (...) {
        QFile::remove(written);
        throw;
    }
}

bool matches_backup(const QString& target, const UpdateJournal::File& file) {
    if (!file.backed_up() || QFileInfo(target).size() != file.size)
        return false;
    try {
        return AutoUpdateService::sha256_file(target).toLatin1() == file.sha256;
    } catch (const FileError&) {
        return false;
    }
}

QStringList files_to_install(const QString& source_dir) {
    const QDir source(source_dir);
    QStringList files;
    QDirIterator it(source_dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(source.relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Tests kill the updater at exact points: with this variable set to "{step} {count}" (steps:
// backed_up, renamed, replaced), the updater stops once that many files have passed that
// step, says so on its standard output and waits there to be killed.
void stop_here_for_tests(const char* step, int count) {
    static const QByteArray stop_at = qgetenv("QUILLMAR_UPDATER_TEST_STOP_AT");
    if (stop_at.isEmpty() || stop_at != QByteArray(step) + ' ' + QByteArray::number(count))
        return;
    std::fprintf(stdout, "stopped at %s %d\n", step, count);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

bool same_folder(const QString& left, const QString& right) {
    const QString canonical = QFileInfo(left).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(right).canonicalFilePath();
}

// An earlier run of this very update, in its own work folder: its records go, the package
// stays. The journal goes last, so that a kill on the way leaves a journal that still says
// the run is finished.
void retire_earlier_run(const QString& work_dir) {
    QDir(update_files::backup_dir(work_dir)).removeRecursively();
    QFile::remove(update_files::started_marker_path(work_dir));
    if (!QFile::remove(update_files::journal_path(work_dir)) &&
        QFileInfo::exists(update_files::journal_path(work_dir)))
        fail(QStringLiteral("не удалось убрать журнал прерванного обновления %1")
                 .arg(QDir::toNativeSeparators(update_files::journal_path(work_dir))));
}

// A run of this same update killed between starting its journal and pointing the
// application folder at it left the journal alone: nothing was backed up or touched yet, and
// the journal would only keep this run from starting its own. Anything else of that name
// stays, and the new journal is then refused as before.
void drop_journal_nothing_names(const QString& app_dir, const QString& work_dir) {
    const QString path = update_files::journal_path(work_dir);
    // Killed before its first line: an empty file holds nothing to lose.
    if (QFileInfo(path).isFile() && QFileInfo(path).size() == 0) {
        QFile::remove(path);
        return;
    }
    const std::optional<UpdateJournal> left = read_update_journal(work_dir);
    if (!left || left->phase != UpdateJournal::Phase::BackingUp ||
        !same_folder(left->app_dir, app_dir) || QFileInfo::exists(left->backup_dir()) ||
        std::any_of(left->files.cbegin(), left->files.cend(),
                    [](const UpdateJournal::File& file) { return file.backed_up(); }))
        return;
    QFile::remove(path);
}

} // namespace

EarlierUpdateNotUndone::EarlierUpdateNotUndone(const QString& version, RestoreReport report)
    : InstallFailure(QStringLiteral("не удалось отменить прерванное обновление до версии %1")
                         .arg(version)
                         .toStdString()),
      m_report(std::move(report)) {}

UpdateInstaller::UpdateInstaller(const UpdaterArguments& arguments, Durability durability)
    : m_writer(durability == Durability::Synced), m_sync(durability == Durability::Synced) {
    m_journal.app_dir = arguments.app_dir;
    m_journal.source_dir = arguments.source_dir;
    m_journal.exe_name = arguments.exe_name;
    m_journal.version = arguments.version;
    m_journal.work_dir = arguments.work_dir;
}

UpdateInstaller::UpdateInstaller(UpdateJournal journal) : m_journal(std::move(journal)) {
    m_writer.continue_in(m_journal.work_dir);
}

QStringList UpdateInstaller::settle_earlier_update() {
    const QString earlier = pending_update_work_dir(m_journal.app_dir);
    if (earlier.isEmpty()) {
        drop_journal_nothing_names(m_journal.app_dir, m_journal.work_dir);
        return {};
    }
    // This updater holds its own work folder's lock already.
    const bool same_run = same_folder(earlier, m_journal.work_dir);
    QLockFile lock(update_files::updater_lock_path(earlier));
    lock.setStaleLockTime(0);
    if (!same_run && QFileInfo::exists(earlier) && !lock.tryLock(0))
        fail(QStringLiteral("папку приложения обновляет другой экземпляр программы обновления"));
    std::optional<UpdateJournal> journal = read_update_journal(earlier);
    if (!journal || !same_folder(journal->app_dir, m_journal.app_dir)) {
        clear_pending_update(m_journal.app_dir, earlier);
        return {};
    }
    if (!journal->confirmed()) {
        const RestoreReport report = UpdateInstaller(*journal).roll_back();
        if (report.state == RestoreReport::State::NotRestored)
            throw EarlierUpdateNotUndone(journal->version, report);
    }
    if (same_run) {
        // Finished first: the journal must not read as unconfirmed once its backup is gone.
        UpdateInstaller(*journal).confirm();
        retire_earlier_run(earlier);
        return {};
    }
    lock.unlock();
    const QString left = remove_finished_update(m_journal.app_dir, earlier);
    return left.isEmpty() ? QStringList() : QStringList{left};
}

void UpdateInstaller::back_up() {
    const QDir app(m_journal.app_dir);
    qint64 needed = 0;
    for (const QString& file : files_to_install(m_journal.source_dir)) {
        const QFileInfo target(app.filePath(file));
        m_journal.files.append({file, target.isFile()});
        if (target.isFile())
            needed += target.size();
    }
    const qint64 available = QStorageInfo(m_journal.work_dir).bytesAvailable();
    if (available >= 0 && available < needed)
        fail(QStringLiteral("недостаточно места на диске для резервной копии (нужно %1 МБ)")
                 .arg(needed / (1024 * 1024) + 1));

    // Made fresh, and refused before the journal exists: a folder of that name that is already
    // there is none of ours, and no repair may ever take it for one.
    const QDir backup(m_journal.backup_dir());
    if (backup.exists())
        fail(QStringLiteral("в рабочей папке уже есть папка %1")
                 .arg(QDir::toNativeSeparators(backup.path())));
    try {
        m_writer.begin(m_journal);
    } catch (const FileError& error) {
        fail(QStringLiteral("не удалось начать журнал обновления (%1)")
                 .arg(QString::fromUtf8(error.what())));
    }
    if (!QDir().mkdir(backup.path()))
        fail(QStringLiteral("не удалось создать папку резервной копии %1")
                 .arg(QDir::toNativeSeparators(backup.path())));
    QSet<QString> folders = {backup.path()};
    int done = 0;
    for (UpdateJournal::File& file : m_journal.files) {
        if (!file.existed)
            continue;
        const QString copy = backup.filePath(file.path);
        try {
            if (!QDir().mkpath(QFileInfo(copy).path()))
                throw FileError("Could not create " + QFileInfo(copy).path().toStdString());
            QFile out(copy);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                file_failed(QStringLiteral("Could not write"), out);
            const Copied copied = copy_contents(app.filePath(file.path), out, m_sync);
            file.size = copied.size;
            file.sha256 = copied.sha256;
            m_writer.add_backed_up(file);
        } catch (const FileError& error) {
            fail(QStringLiteral("не удалось сделать резервную копию файла %1 (%2)")
                     .arg(file.path, QString::fromUtf8(error.what())));
        }
        for (QString dir = QFileInfo(copy).path(); dir != backup.path() && !folders.contains(dir);
             dir = QFileInfo(dir).path())
            folders.insert(dir);
        stop_here_for_tests("backed_up", ++done);
    }
    // The copies' names, before anything relies on finding them.
    for (const QString& folder : std::as_const(folders)) {
        if (m_sync && !sync_folder(folder))
            fail(QStringLiteral("не удалось записать на диск резервную копию в %1")
                     .arg(QDir::toNativeSeparators(folder)));
    }
    m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Installing);
}

void UpdateInstaller::install(const std::function<void(int, int)>& progress) {
    const QDir app(m_journal.app_dir);
    const QDir source(m_journal.source_dir);
    const int total = int(m_journal.files.size());
    int done = 0;
    for (const UpdateJournal::File& file : std::as_const(m_journal.files)) {
        const QString target = app.filePath(file.path);
        QStringList missing;
        for (QFileInfo dir(QFileInfo(target).path()); !dir.exists(); dir = QFileInfo(dir.path()))
            missing.prepend(app.relativeFilePath(dir.filePath()));
        try {
            // Noted before it is made, so that a kill in between still removes it.
            for (const QString& dir : std::as_const(missing)) {
                m_writer.add_created_dir(dir);
                m_journal.created_dirs.append(dir);
            }
            if (!missing.isEmpty() && !QDir().mkpath(app.filePath(missing.last())))
                fail(QStringLiteral("не удалось создать папку %1").arg(missing.last()));
            copy_into_place(source.filePath(file.path), target, m_sync);
            stop_here_for_tests("renamed", done + 1);
            m_writer.add_replaced(file.path);
        } catch (const FileError& error) {
            fail(QStringLiteral("не удалось заменить файл %1 (%2)")
                     .arg(file.path, QString::fromUtf8(error.what())));
        }
        m_journal.replaced.append(file.path);
        stop_here_for_tests("replaced", ++done);
        if (progress)
            progress(done, total);
    }
}

void UpdateInstaller::mark_installed() {
    // The renamed files' names, before the journal lets the new version run.
    if (m_sync && !sync_folder(m_journal.app_dir))
        fail(QStringLiteral("не удалось записать на диск папку %1")
                 .arg(QDir::toNativeSeparators(m_journal.app_dir)));
    m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Installed);
}

void UpdateInstaller::confirm() {
    m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Finished);
}

RestoreReport UpdateInstaller::roll_back() {
    RestoreReport report;
    report.backup_dir = m_journal.backup_dir();
    // Before the backup was complete nothing was touched.
    if (m_journal.phase != UpdateJournal::Phase::BackingUp) {
        const QDir app(m_journal.app_dir);
        const QDir backup(m_journal.backup_dir());
        // Every file of the list, not only those noted as replaced: the one being renamed
        // when the updater was killed may already be new.
        for (auto it = m_journal.files.crbegin(); it != m_journal.files.crend(); ++it) {
            const QString target = app.filePath(it->path);
            if (!it->existed) {
                // Only a file can be one the install added: a folder of that name was in
                // the way and made the install fail.
                if (QFileInfo(target).isFile() && !QFile::remove(target))
                    report.problems.append(QStringLiteral("Could not remove %1").arg(target));
                continue;
            }
            if (matches_backup(target, *it))
                continue;
            try {
                copy_into_place(backup.filePath(it->path), target, m_sync, &*it);
            } catch (const FileError& error) {
                report.problems.append(QString::fromUtf8(error.what()));
            }
        }
        for (auto it = m_journal.created_dirs.crbegin(); it != m_journal.created_dirs.crend(); ++it)
            app.rmdir(*it);
        if (m_sync && !sync_folder(m_journal.app_dir))
            report.problems.append(QStringLiteral("Could not sync %1").arg(m_journal.app_dir));
        report.differences = differences_from_journal(m_journal);
        report.state = report.differences.isEmpty() ? RestoreReport::State::Restored
                                                    : RestoreReport::State::NotRestored;
    }
    if (report.state != RestoreReport::State::NotRestored) {
        try {
            m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Finished);
        } catch (const FileError&) {
            // The folder is whole; a stale journal only repeats a harmless rollback.
        }
    }
    return report;
}

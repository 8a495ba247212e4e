#include "update_installer.h"

#include "errors.h"
#include "file_replace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

[[noreturn]] void fail(const QString& reason) {
    throw InstallFailure(reason.toStdString());
}

// Writes `source` to a temporary file beside `target` and renames it over `target`, so the
// target is never half written.
void copy_into_place(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw FileError("Could not read " + source.toStdString() + ": " +
                        in.errorString().toStdString());
    QString written;
    {
        QTemporaryFile out(target + QStringLiteral(".XXXXXX.new"));
        if (!out.open())
            throw FileError("Could not write beside " + target.toStdString() + ": " +
                            out.errorString().toStdString());
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qint64 got; (got = in.read(chunk.data(), chunk.size())) != 0;) {
            if (got < 0 || out.write(chunk.constData(), got) != got)
                throw FileError("Could not copy " + source.toStdString() + " to " +
                                out.fileName().toStdString());
        }
        if (!out.flush())
            throw FileError("Could not write " + out.fileName().toStdString());
        out.setPermissions(in.permissions());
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

bool same_content(const QString& left, const QString& right) {
    QFile a(left);
    QFile b(right);
    if (a.size() != b.size() || !a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 chunk = 1024 * 1024;
    while (!a.atEnd()) {
        if (a.read(chunk) != b.read(chunk))
            return false;
    }
    return true;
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

// Tests kill the updater at exact points of the install: with this variable set to a
// number, the install stops once that many files are in place, says so on its standard
// output and waits there to be killed.
void stop_here_for_tests(int files_done) {
    bool set = false;
    const int stop_at =
        qEnvironmentVariableIntValue("QUILLMAR_UPDATER_TEST_STOP_AFTER_FILES", &set);
    if (!set || files_done != stop_at)
        return;
    std::fprintf(stdout, "stopped after %d files\n", files_done);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

UpdateInstaller::UpdateInstaller(const UpdaterArguments& arguments) {
    m_journal.app_dir = arguments.app_dir;
    m_journal.source_dir = arguments.source_dir;
    m_journal.exe_name = arguments.exe_name;
    m_journal.version = arguments.version;
    m_journal.work_dir = arguments.work_dir;
}

UpdateInstaller::UpdateInstaller(UpdateJournal journal) : m_journal(std::move(journal)) {
    m_writer.continue_in(m_journal.work_dir);
}

void UpdateInstaller::roll_back_earlier_update() {
    const QString earlier = pending_update_work_dir(m_journal.app_dir);
    if (earlier.isEmpty())
        return;
    QLockFile lock(update_files::updater_lock_path(earlier));
    lock.setStaleLockTime(0);
    if (QFileInfo::exists(earlier) && !lock.tryLock(0))
        fail(QStringLiteral("папку приложения обновляет другой экземпляр программы обновления"));
    std::optional<UpdateJournal> journal = read_update_journal(earlier);
    if (!journal || QFileInfo(journal->app_dir).canonicalFilePath() !=
                        QFileInfo(m_journal.app_dir).canonicalFilePath()) {
        clear_pending_update(m_journal.app_dir, earlier);
        return;
    }
    const QStringList problems = UpdateInstaller(std::move(*journal)).roll_back();
    if (!problems.isEmpty())
        fail(QStringLiteral("не удалось отменить прерванное обновление (%1)")
                 .arg(problems.join(QStringLiteral("; "))));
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

    try {
        m_writer.begin(m_journal);
    } catch (const FileError& error) {
        fail(QStringLiteral("не удалось начать журнал обновления (%1)")
                 .arg(QString::fromUtf8(error.what())));
    }
    // Made fresh: a folder of that name that is already there is none of ours.
    const QDir backup(m_journal.backup_dir());
    if (!QDir().mkdir(backup.path()))
        fail(QStringLiteral("не удалось создать папку резервной копии %1")
                 .arg(QDir::toNativeSeparators(backup.path())));
    for (const UpdateJournal::File& file : std::as_const(m_journal.files)) {
        const QString copy = backup.filePath(file.path);
        if (file.existed &&
            (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(app.filePath(file.path), copy)))
            fail(QStringLiteral("не удалось сделать резервную копию файла %1").arg(file.path));
    }
    m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Installing);
}

void UpdateInstaller::install(const std::function<void(int, int)>& progress) {
    const QDir app(m_journal.app_dir);
    const QDir source(m_journal.source_dir);
    const int total = int(m_journal.files.size());
    int done = 0;
    stop_here_for_tests(done);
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
            copy_into_place(source.filePath(file.path), target);
            m_writer.add_replaced(file.path);
        } catch (const FileError& error) {
            fail(QStringLiteral("не удалось заменить файл %1 (%2)")
                     .arg(file.path, QString::fromUtf8(error.what())));
        }
        m_journal.replaced.append(file.path);
        stop_here_for_tests(++done);
        if (progress)
            progress(done, total);
    }
}

void UpdateInstaller::mark_installed() {
    m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Installed);
}

void UpdateInstaller::confirm() {
    m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Finished);
}

QStringList UpdateInstaller::roll_back() {
    const QDir app(m_journal.app_dir);
    const QDir backup(m_journal.backup_dir());
    QStringList problems;
    // Every file of the list, not only those noted as replaced: the one being renamed when
    // the updater was killed may already be new. Before the backup was complete nothing
    // was touched.
    if (m_journal.phase != UpdateJournal::Phase::BackingUp) {
        for (auto it = m_journal.files.crbegin(); it != m_journal.files.crend(); ++it) {
            const QString target = app.filePath(it->path);
            if (!it->existed) {
                // Only a file can be one the install added: a folder of that name was in
                // the way and made the install fail.
                if (QFileInfo(target).isFile() && !QFile::remove(target))
                    problems.append(QStringLiteral("Could not remove %1").arg(target));
                continue;
            }
            const QString saved = backup.filePath(it->path);
            if (same_content(saved, target))
                continue;
            try {
                copy_into_place(saved, target);
            } catch (const FileError& error) {
                problems.append(QString::fromUtf8(error.what()));
            }
        }
        for (auto it = m_journal.created_dirs.crbegin(); it != m_journal.created_dirs.crend(); ++it)
            app.rmdir(*it);
    }
    if (problems.isEmpty()) {
        try {
            m_writer.set_phase(m_journal.phase = UpdateJournal::Phase::Finished);
        } catch (const FileError&) {
            // The folder is whole; a stale journal only repeats a harmless rollback.
        }
        clear_pending_update(m_journal.app_dir, m_journal.work_dir);
    }
    return problems;
}

#include "update_installer.h"

#include "errors.h"
#include "file_replace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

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

} // namespace

UpdateInstaller::UpdateInstaller(UpdaterArguments arguments) : m_arguments(std::move(arguments)) {}

QString UpdateInstaller::backup_dir() const {
    return QDir(m_arguments.work_dir).filePath(QStringLiteral("backup"));
}

QStringList UpdateInstaller::update_files() const {
    const QDir source(m_arguments.source_dir);
    QStringList files;
    QDirIterator it(m_arguments.source_dir,
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(source.relativeFilePath(it.next()));
    files.sort();
    return files;
}

void UpdateInstaller::back_up() {
    m_files = update_files();
    const QDir app(m_arguments.app_dir);
    qint64 needed = 0;
    for (const QString& file : m_files) {
        const QFileInfo target(app.filePath(file));
        if (target.isFile()) {
            m_backed_up.append(file);
            needed += target.size();
        }
    }
    const qint64 available = QStorageInfo(m_arguments.work_dir).bytesAvailable();
    if (available >= 0 && available < needed)
        fail(QStringLiteral("недостаточно места на диске для резервной копии (нужно %1 МБ)")
                 .arg(needed / (1024 * 1024) + 1));

    QDir backup(backup_dir());
    backup.removeRecursively();
    for (const QString& file : std::as_const(m_backed_up)) {
        const QString copy = backup.filePath(file);
        if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(app.filePath(file), copy))
            fail(QStringLiteral("не удалось сделать резервную копию файла %1").arg(file));
    }
}

void UpdateInstaller::install(const std::function<void(int, int)>& progress) {
    const QDir app(m_arguments.app_dir);
    const QDir source(m_arguments.source_dir);
    int done = 0;
    for (const QString& file : std::as_const(m_files)) {
        const QString target = app.filePath(file);
        QStringList missing;
        for (QFileInfo dir(QFileInfo(target).path()); !dir.exists(); dir = QFileInfo(dir.path()))
            missing.prepend(dir.filePath());
        if (!missing.isEmpty() && !QDir().mkpath(missing.last()))
            fail(QStringLiteral("не удалось создать папку %1").arg(missing.last()));
        m_created_dirs += missing;

        const bool existed = QFileInfo::exists(target);
        try {
            copy_into_place(source.filePath(file), target);
        } catch (const FileError& error) {
            fail(QStringLiteral("не удалось заменить файл %1 (%2)")
                     .arg(file, QString::fromUtf8(error.what())));
        }
        (existed ? m_replaced : m_added).append(file);
        if (progress)
            progress(++done, int(m_files.size()));
    }
}

QStringList UpdateInstaller::roll_back() {
    const QDir app(m_arguments.app_dir);
    const QDir backup(backup_dir());
    QStringList problems;
    for (auto it = m_replaced.crbegin(); it != m_replaced.crend(); ++it) {
        try {
            copy_into_place(backup.filePath(*it), app.filePath(*it));
        } catch (const FileError& error) {
            problems.append(QString::fromUtf8(error.what()));
        }
    }
    for (const QString& file : std::as_const(m_added)) {
        if (!QFile::remove(app.filePath(file)))
            problems.append(QStringLiteral("Could not remove %1").arg(app.filePath(file)));
    }
    for (auto it = m_created_dirs.crbegin(); it != m_created_dirs.crend(); ++it)
        QDir().rmdir(*it);
    m_replaced.clear();
    m_added.clear();
    m_created_dirs.clear();
    return problems;
}

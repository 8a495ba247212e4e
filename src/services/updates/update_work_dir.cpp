#include "update_work_dir.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString kNamePrefix = QStringLiteral("quillmar_update_");
const QString kMarkerName = QStringLiteral("quillmar_update.marker");
const QByteArray kMarkerText = "Quillmar Chat Manager update work folder\n";

} // namespace

QString create_update_work_dir() {
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(kNamePrefix + QStringLiteral("XXXXXX")));
    if (!dir.isValid())
        throw FileError("Could not create the update work directory: " +
                        dir.errorString().toStdString());
    QFile marker(dir.filePath(kMarkerName));
    if (!marker.open(QIODevice::WriteOnly) || marker.write(kMarkerText) != kMarkerText.size() ||
        !marker.flush())
        throw FileError("Could not write " + marker.fileName().toStdString() + ": " +
                        marker.errorString().toStdString());
    dir.setAutoRemove(false);
    return dir.path();
}

bool is_update_work_dir(const QString& path, const QString& temp_root) {
    const QFileInfo folder(path);
    if (path.isEmpty() || folder.isSymLink() || !folder.isDir())
        return false;
    const QString canonical = folder.canonicalFilePath();
    const QString root = QFileInfo(temp_root).canonicalFilePath();
    const QFileInfo marker(QDir(canonical).filePath(kMarkerName));
    if (root.isEmpty() || QFileInfo(canonical).path() != root ||
        !QFileInfo(canonical).fileName().startsWith(kNamePrefix) || !marker.isFile() ||
        marker.isSymLink())
        return false;
    QFile file(marker.filePath());
    return file.open(QIODevice::ReadOnly) && file.read(kMarkerText.size() + 1) == kMarkerText;
}

QString remove_update_work_dir(const QString& path, const QString& temp_root) {
    if (!is_update_work_dir(path, temp_root))
        return QStringLiteral("Work folder %1 left in place: not an update work folder "
                              "(one in %2 named %3*, holding %4)")
            .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(temp_root), kNamePrefix,
                 kMarkerName);
    // The folders (the package, the backup) go first and the records at the top (the marker,
    // the journal) last: a folder that could not be emptied (on Windows, an updater still
    // running from its package) stays an update's folder, and a later attempt finishes it.
    QDir folder(QFileInfo(path).canonicalFilePath());
    bool emptied = true;
    const QFileInfoList subfolders =
        folder.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& subfolder : subfolders) {
        const bool removed = subfolder.isSymLink() ? QFile::remove(subfolder.filePath())
                                                   : QDir(subfolder.filePath()).removeRecursively();
        emptied = emptied && removed;
    }
    if (!emptied || !folder.removeRecursively())
        return QStringLiteral("Work folder %1 could not be removed completely")
            .arg(QDir::toNativeSeparators(path));
    return {};
}

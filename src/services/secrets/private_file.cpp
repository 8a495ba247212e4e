#include "private_file.h"

#include "errors.h"

#include <QSaveFile>

void write_private_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    const auto fail = [&file, &path] {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(path, reason).toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // Narrow the permissions of the temporary file before anything secret is in it;
    // the rename on commit keeps them.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail();
    if (file.write(bytes) != bytes.size())
        fail();
    if (!file.commit())
        fail();
}

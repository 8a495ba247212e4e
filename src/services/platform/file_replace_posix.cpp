#include "errors.h"
#include "file_replace.h"

#include <QFile>
#include <filesystem>
#include <system_error>

// rename(2) swaps the directory entry in one step; open handles keep the old file, so
// there is nothing to wait for.
void replace_file(const QString& source, const QString& target, std::chrono::milliseconds) {
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(source).toStdString(),
                            QFile::encodeName(target).toStdString(), error);
    if (error)
        throw FileError(QStringLiteral("Cannot replace %1 with %2: %3")
                            .arg(target, source, QString::fromStdString(error.message()))
                            .toStdString());
}

#include "errors.h"
#include "file_replace.h"
#include "win_error.h"
#include "win_file_replace.h"

#include <QDir>

void replace_file(const QString& source, const QString& target,
                  std::chrono::milliseconds wait_limit) {
    try {
        win32::replace_file(QDir::toNativeSeparators(source).toStdWString(),
                            QDir::toNativeSeparators(target).toStdWString(), wait_limit);
    } catch (const win32::WindowsError& error) {
        throw FileError(QStringLiteral("Cannot replace %1 with %2: %3")
                            .arg(target, source, QString::fromUtf8(error.what()))
                            .toStdString());
    }
}

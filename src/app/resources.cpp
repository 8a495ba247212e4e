#include "resources.h"

#include <QCoreApplication>
#include <QDir>

QString get_resource_path(const QString& relative_path) {
#ifdef QUILLMAR_PACKAGED
    const QDir base(QCoreApplication::applicationDirPath());
#else
    const QDir base(QDir::currentPath());
#endif
    return QDir::toNativeSeparators(base.absoluteFilePath(relative_path));
}

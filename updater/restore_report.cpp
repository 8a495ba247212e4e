#include "restore_report.h"

#include "auto_update_service.h"
#include "errors.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Enough to act on; the log has them all.
constexpr qsizetype kDifferencesShown = 5;

QString difference(const UpdateJournal& journal, const UpdateJournal::File& file) {
    const QString target = QDir(journal.app_dir).filePath(file.path);
    const QFileInfo info(target);
    const QString name = QDir::toNativeSeparators(file.path);
    if (!file.existed)
        return info.isFile() ? QStringLiteral("%1 (файл обновления не удалён)").arg(name)
                             : QString();
    if (!file.backed_up())
        return QStringLiteral("%1 (нет сведений о резервной копии)").arg(name);
    if (!info.isFile())
        return QStringLiteral("%1 (файла нет)").arg(name);
    if (info.size() != file.size)
        return QStringLiteral("%1 (другой размер)").arg(name);
    try {
        if (AutoUpdateService::sha256_file(target).toLatin1() != file.sha256)
            return QStringLiteral("%1 (другое содержимое)").arg(name);
    } catch (const FileError&) {
        return QStringLiteral("%1 (не читается)").arg(name);
    }
    return {};
}

} // namespace

QStringList differences_from_journal(const UpdateJournal& journal) {
    QStringList differences;
    for (const UpdateJournal::File& file : journal.files) {
        if (QString text = difference(journal, file); !text.isEmpty())
            differences.append(text);
    }
    return differences;
}

QString restore_sentence(const RestoreReport& report) {
    switch (report.state) {
    case RestoreReport::State::Unchanged:
        return QStringLiteral("Файлы программы не изменены.");
    case RestoreReport::State::Restored:
        return QStringLiteral("Восстановлена прежняя версия.");
    case RestoreReport::State::NotRestored:
        break;
    }
    QStringList shown = report.differences.mid(0, kDifferencesShown);
    if (report.differences.size() > kDifferencesShown)
        shown.append(QStringLiteral("и ещё %1").arg(report.differences.size() - kDifferencesShown));
    return QStringLiteral("Прежнюю версию восстановить не удалось, резервная копия: %1. "
                          "Отличаются: %2.")
        .arg(QDir::toNativeSeparators(report.backup_dir), shown.join(QStringLiteral(", ")));
}

#include "updater_arguments.h"

#include "update_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

ParsedUpdaterArguments failure(const QString& error) {
    return {std::nullopt, error};
}

bool same_folder(const QString& left, const QString& right) {
    const QString canonical = QFileInfo(left).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(right).canonicalFilePath();
}

ParsedUpdaterArguments resume_arguments(const QString& work_dir, qint64 target_pid) {
    const std::optional<UpdateJournal> journal = read_update_journal(work_dir);
    if (!journal || !same_folder(pending_update_work_dir(journal->app_dir), work_dir))
        return failure(QStringLiteral("Незавершённое обновление в папке «%1» не найдено.")
                           .arg(QDir::toNativeSeparators(work_dir)));
    UpdaterArguments result;
    result.app_dir = QFileInfo(journal->app_dir).canonicalFilePath();
    result.source_dir = journal->source_dir;
    result.exe_name = journal->exe_name;
    result.target_pid = target_pid;
    result.version = journal->version;
    result.work_dir = QFileInfo(work_dir).canonicalFilePath();
    result.resume = true;
    return {result, {}};
}

} // namespace

ParsedUpdaterArguments parse_updater_arguments(const QStringList& arguments) {
    static const QStringList known = {QStringLiteral("--app-dir"),  QStringLiteral("--source-dir"),
                                      QStringLiteral("--exe-name"), QStringLiteral("--target-pid"),
                                      QStringLiteral("--version"),  QStringLiteral("--work-dir"),
                                      QStringLiteral("--resume")};
    QHash<QString, QString> values;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        if (!known.contains(arguments[i]) || i + 1 >= arguments.size())
            return failure(
                QStringLiteral("Неизвестный или неполный аргумент: %1").arg(arguments[i]));
        values.insert(arguments[i], arguments[i + 1]);
    }

    UpdaterArguments result;
    result.app_dir = values.value(QStringLiteral("--app-dir"));
    result.source_dir = values.value(QStringLiteral("--source-dir"));
    result.exe_name = values.value(QStringLiteral("--exe-name"));
    result.version = values.value(QStringLiteral("--version"));
    result.work_dir = values.value(QStringLiteral("--work-dir"));

    bool pid_ok = false;
    result.target_pid = values.value(QStringLiteral("--target-pid")).toLongLong(&pid_ok);
    if (!pid_ok || result.target_pid <= 0)
        return failure(QStringLiteral("Неверный идентификатор процесса: «%1».")
                           .arg(values.value(QStringLiteral("--target-pid"))));
    if (values.contains(QStringLiteral("--resume")))
        return resume_arguments(values.value(QStringLiteral("--resume")), result.target_pid);
    // A bare file name only: the updater starts it from the application folder.
    const QFileInfo exe(result.exe_name);
    if (result.exe_name.isEmpty() || exe.fileName() != result.exe_name ||
        result.exe_name.contains(u'\\') || result.exe_name == u".." || result.exe_name == u".")
        return failure(QStringLiteral("Неверное имя программы: «%1».").arg(result.exe_name));
    if (result.app_dir.isEmpty() ||
        !QFileInfo(QDir(result.app_dir).filePath(result.exe_name)).isFile())
        return failure(QStringLiteral("В папке приложения «%1» нет файла %2.")
                           .arg(result.app_dir, result.exe_name));
    if (result.source_dir.isEmpty() ||
        !QFileInfo(QDir(result.source_dir).filePath(result.exe_name)).isFile())
        return failure(QStringLiteral("В папке обновления «%1» нет файла %2.")
                           .arg(result.source_dir, result.exe_name));
    if (result.work_dir.isEmpty() || !QFileInfo(result.work_dir).isDir())
        return failure(
            QStringLiteral("Рабочая папка обновления «%1» не найдена.").arg(result.work_dir));
    const QString app = QFileInfo(result.app_dir).canonicalFilePath();
    const QString work = QFileInfo(result.work_dir).canonicalFilePath();
    if (app == work || work.startsWith(app + u'/') || app.startsWith(work + u'/'))
        return failure(
            QStringLiteral("Рабочая папка обновления не может лежать в папке приложения."));
    result.app_dir = app;
    result.source_dir = QFileInfo(result.source_dir).canonicalFilePath();
    result.work_dir = work;
    return {result, {}};
}

#include "update_journal.h"

#include "disk_sync.h"
#include "errors.h"
#include "safe_zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const QString kPendingName = QStringLiteral("update_pending");

const QList<std::pair<UpdateJournal::Phase, QString>>& phase_names() {
    static const QList<std::pair<UpdateJournal::Phase, QString>> names = {
        {UpdateJournal::Phase::BackingUp, QStringLiteral("backing_up")},
        {UpdateJournal::Phase::Installing, QStringLiteral("installing")},
        {UpdateJournal::Phase::Installed, QStringLiteral("installed")},
        {UpdateJournal::Phase::Finished, QStringLiteral("finished")},
    };
    return names;
}

// A journal's relative path must stay inside the application folder.
bool safe_relative(const QString& path) {
    const MemberPath checked = check_member_path(path);
    return checked.safe && !checked.components.isEmpty();
}

[[noreturn]] void write_failed(const QString& path, const QString& reason) {
    throw FileError("Could not write " + path.toStdString() + ": " + reason.toStdString());
}

// A backup line names a file of the list, with its size and hash.
bool note_backup(UpdateJournal& journal, const QString& path, const QJsonObject& line) {
    bool size_ok = false;
    const qint64 size = line.value(QStringLiteral("size")).toString().toLongLong(&size_ok);
    const QByteArray sha256 = line.value(QStringLiteral("sha256")).toString().toLatin1();
    for (UpdateJournal::File& file : journal.files) {
        if (file.path == path && file.existed && size_ok && size >= 0 && sha256.size() == 64) {
            file.size = size;
            file.sha256 = sha256;
            return true;
        }
    }
    return false;
}

} // namespace

QString UpdateJournal::backup_dir() const {
    return update_files::backup_dir(work_dir);
}

bool UpdateJournal::new_version_reported() const {
    return QFileInfo::exists(update_files::started_marker_path(work_dir));
}

bool UpdateJournal::confirmed() const {
    return phase == Phase::Finished || (phase == Phase::Installed && new_version_reported());
}

QString update_files::journal_path(const QString& work_dir) {
    return QDir(work_dir).filePath(QStringLiteral("journal.jsonl"));
}

QString update_files::backup_dir(const QString& work_dir) {
    return QDir(work_dir).filePath(QStringLiteral("backup"));
}

QString update_files::updater_lock_path(const QString& work_dir) {
    return QDir(work_dir).filePath(QStringLiteral("updater.lock"));
}

QString update_files::started_marker_path(const QString& work_dir) {
    return QDir(work_dir).filePath(QStringLiteral("new_version_started"));
}

void UpdateJournalWriter::begin(const UpdateJournal& journal) {
    m_path = update_files::journal_path(journal.work_dir);
    QFile file(m_path);
    if (!file.open(QIODevice::NewOnly))
        write_failed(m_path, file.errorString());
    file.close();
    // The journal's own name in its folder, before the application folder points at it.
    if (m_sync && !sync_folder(journal.work_dir))
        write_failed(journal.work_dir, QStringLiteral("the folder could not be synced"));
    append({{QStringLiteral("app_dir"), journal.app_dir},
            {QStringLiteral("source_dir"), journal.source_dir},
            {QStringLiteral("exe_name"), journal.exe_name},
            {QStringLiteral("version"), journal.version}});
    for (const UpdateJournal::File& file : journal.files)
        append({{QStringLiteral("file"), file.path}, {QStringLiteral("existed"), file.existed}});
    set_phase(UpdateJournal::Phase::BackingUp);
    set_pending_update(journal.app_dir, journal.work_dir);
}

void UpdateJournalWriter::continue_in(const QString& work_dir) {
    m_path = update_files::journal_path(work_dir);
}

void UpdateJournalWriter::add_backed_up(const UpdateJournal::File& file) {
    append({{QStringLiteral("backed_up"), file.path},
            {QStringLiteral("size"), QString::number(file.size)},
            {QStringLiteral("sha256"), QString::fromLatin1(file.sha256)}});
}

void UpdateJournalWriter::add_created_dir(const QString& relative) {
    append({{QStringLiteral("created_dir"), relative}});
}

void UpdateJournalWriter::add_replaced(const QString& relative) {
    append({{QStringLiteral("replaced"), relative}});
}

void UpdateJournalWriter::set_phase(UpdateJournal::Phase phase) {
    for (const auto& [value, name] : phase_names()) {
        if (value == phase)
            append({{QStringLiteral("phase"), name}});
    }
}

void UpdateJournalWriter::append(const QJsonObject& line) {
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        write_failed(m_path, file.errorString());
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    if (file.write(bytes) != bytes.size() || !(m_sync ? sync_to_disk(file) : file.flush()))
        write_failed(m_path, file.errorString());
}

std::optional<UpdateJournal> read_update_journal(const QString& work_dir) {
    QFile file(update_files::journal_path(work_dir));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast(); // empty after the last line break, or a line cut off mid-write
    if (lines.isEmpty())
        return std::nullopt;

    UpdateJournal journal;
    journal.work_dir = work_dir;
    const QJsonObject header = QJsonDocument::fromJson(lines.takeFirst()).object();
    journal.app_dir = header.value(QStringLiteral("app_dir")).toString();
    journal.source_dir = header.value(QStringLiteral("source_dir")).toString();
    journal.exe_name = header.value(QStringLiteral("exe_name")).toString();
    journal.version = header.value(QStringLiteral("version")).toString();
    if (journal.app_dir.isEmpty() || !safe_relative(journal.exe_name))
        return std::nullopt;
    for (const QByteArray& text : std::as_const(lines)) {
        const QJsonObject line = QJsonDocument::fromJson(text).object();
        const QString file_path = line.value(QStringLiteral("file")).toString();
        const QString dir = line.value(QStringLiteral("created_dir")).toString();
        const QString replaced = line.value(QStringLiteral("replaced")).toString();
        const QString backed_up = line.value(QStringLiteral("backed_up")).toString();
        const QString phase = line.value(QStringLiteral("phase")).toString();
        if (!file_path.isEmpty())
            journal.files.append({file_path, line.value(QStringLiteral("existed")).toBool()});
        else if (!backed_up.isEmpty()) {
            if (!note_backup(journal, backed_up, line))
                return std::nullopt;
        } else if (!dir.isEmpty())
            journal.created_dirs.append(dir);
        else if (!replaced.isEmpty())
            journal.replaced.append(replaced);
        else if (!phase.isEmpty()) {
            for (const auto& [value, name] : phase_names()) {
                if (name == phase)
                    journal.phase = value;
            }
        } else {
            return std::nullopt;
        }
    }
    for (const UpdateJournal::File& file : std::as_const(journal.files)) {
        if (!safe_relative(file.path))
            return std::nullopt;
    }
    for (const QString& dir : std::as_const(journal.created_dirs)) {
        if (!safe_relative(dir))
            return std::nullopt;
    }
    return journal;
}

QString pending_update_work_dir(const QString& app_dir) {
    QFile file(QDir(app_dir).filePath(kPendingName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

void set_pending_update(const QString& app_dir, const QString& work_dir) {
    QSaveFile file(QDir(app_dir).filePath(kPendingName));
    if (!file.open(QIODevice::WriteOnly) || file.write(work_dir.toUtf8()) < 0 || !file.commit())
        write_failed(file.fileName(), file.errorString());
    // commit() syncs the file; its new name is an entry of the folder.
    if (!sync_folder(app_dir))
        write_failed(app_dir, QStringLiteral("the folder could not be synced"));
}

void clear_pending_update(const QString& app_dir, const QString& work_dir) {
    const QString named = pending_update_work_dir(app_dir);
    const QString canonical = QFileInfo(named).canonicalFilePath();
    if (named == work_dir ||
        (!canonical.isEmpty() && canonical == QFileInfo(work_dir).canonicalFilePath()))
        QFile::remove(QDir(app_dir).filePath(kPendingName));
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the updater does to an application folder, written down as it goes so that an
// install cut off at any point (the updater killed, the machine off) can be undone. The
// journal lies in the work folder beside the backup; "update_pending" in the application
// folder names that work folder for as long as the folder may be mixed.
struct UpdateJournal {
    enum class Phase {
        BackingUp,  // nothing in the application folder has changed yet
        Installing, // the backup is complete; files are being replaced
        Installed,  // every file is in place; the new version has not yet reported
        Finished,   // confirmed or rolled back: the folder is whole again
    };
    struct File {
        QString path; // relative to the application folder
        bool existed = false;
        // What its backup holds, once it is made: what a restored file must match.
        qint64 size = -1;
        QByteArray sha256 = {}; // hex
        bool backed_up() const { return size >= 0; }
    };

    QString app_dir;
    QString source_dir;
    QString exe_name;
    QString version;
    QString work_dir;
    QList<File> files;        // every file the update brings, in install order
    QStringList created_dirs; // relative, in the order they were made
    QStringList replaced;     // relative, put in place so far
    Phase phase = Phase::BackingUp;

    QString backup_dir() const;
    // Whether the new version wrote its marker (mark_update_started).
    bool new_version_reported() const;
    // Kept for good: finished, or installed with the new version's report.
    bool confirmed() const;
};

namespace update_files {
QString journal_path(const QString& work_dir);
QString backup_dir(const QString& work_dir);
// Held by a running updater; free when it has ended, however it ended.
QString updater_lock_path(const QString& work_dir);
QString started_marker_path(const QString& work_dir);
} // namespace update_files

// Appends to a journal; every line is on disk before the call returns, so that the step it
// allows may begin. Throws FileError.
class UpdateJournalWriter {
public:
    // Without `sync` lines are only flushed: only for measuring what syncing costs.
    explicit UpdateJournalWriter(bool sync = true) : m_sync(sync) {}
    // Starts the journal (header and file list), then points the application folder at it.
    void begin(const UpdateJournal& journal);
    // Goes on with the journal an earlier updater left in work_dir.
    void continue_in(const QString& work_dir);
    void add_backed_up(const UpdateJournal::File& file);
    void add_created_dir(const QString& relative);
    void add_replaced(const QString& relative);
    void set_phase(UpdateJournal::Phase phase);

private:
    void append(const class QJsonObject& line);
    QString m_path;
    bool m_sync = true;
};

// The journal of a work folder; nothing when it is missing or not one. A last line cut
// off mid-write is ignored; a relative path that could leave the application folder makes
// the whole journal unusable.
std::optional<UpdateJournal> read_update_journal(const QString& work_dir);

// The work folder an unfinished update of app_dir left, or empty text.
QString pending_update_work_dir(const QString& app_dir);
// Throws FileError.
void set_pending_update(const QString& app_dir, const QString& work_dir);
// Only while app_dir names that work folder: another update may be pending by then.
void clear_pending_update(const QString& app_dir, const QString& work_dir);

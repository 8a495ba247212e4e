#pragma once

#include "update_journal.h"

#include <QString>
#include <QStringList>

// How undoing an update left the application folder.
struct RestoreReport {
    enum class State {
        Unchanged,   // the update had not begun to replace files
        Restored,    // every file matches what the journal noted of its backup
        NotRestored, // see differences; the backup stays
    };
    State state = State::Unchanged;
    QString backup_dir;
    QStringList differences; // Russian, one per file
    QStringList problems;    // English, for the log: steps of the rollback that failed
};

// The application folder against the journal: a file the update replaced must have the size
// and hash its backup was made with, a file it added must be gone. One Russian line per file
// that differs.
QStringList differences_from_journal(const UpdateJournal& journal);

// How the updater's box ends: "Восстановлена прежняя версия." only for a folder that was
// checked; otherwise where the backup is and what differs.
QString restore_sentence(const RestoreReport& report);

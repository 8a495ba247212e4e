#pragma once

#include "restore_report.h"
#include "update_journal.h"
#include "updater_arguments.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

// A step of the installation failed; what() is the reason for the operator (UTF-8).
class InstallFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The update an earlier updater left pending could not be undone: nothing of this one was
// started, and the folder is as that rollback left it.
class EarlierUpdateNotUndone : public InstallFailure {
public:
    EarlierUpdateNotUndone(const QString& version, RestoreReport report);
    const RestoreReport& report() const { return m_report; }

private:
    RestoreReport m_report;
};

// Copies a prepared update over the application folder so that it can be undone, even
// after the updater was killed or the machine went off: the journal (update_journal.h) lists
// every file first, every file it will overwrite is copied to {work-dir}/backup and noted
// with its size and hash, every new file is written beside its target under a temporary
// name and renamed into place, and roll_back() puts the folder back as it was from the
// journal alone and checks it against the journal. Each journal line and each copy is on
// disk before the step it allows begins. Writes only below the application and work
// folders. Blocking; run it off the GUI thread.
class UpdateInstaller {
public:
    // CacheOnly leaves out every sync: only for measuring what they cost.
    enum class Durability { Synced, CacheOnly };

    // An update to install.
    explicit UpdateInstaller(const UpdaterArguments& arguments,
                             Durability durability = Durability::Synced);
    // An update an earlier updater left unfinished.
    explicit UpdateInstaller(UpdateJournal journal);

    // Settles an update of the same folder that an earlier updater left pending, before
    // anything of this one is done: a confirmed one is finished, an unconfirmed one rolled
    // back and checked, and its work folder removed (an earlier run of this very update
    // keeps its package). Returns lines for the log. Throws InstallFailure when another
    // updater works on the folder, EarlierUpdateNotUndone when the rollback left it mixed.
    QStringList settle_earlier_update();
    // Throws InstallFailure (not enough disk space, a file that cannot be read or copied).
    void back_up();
    // Throws InstallFailure; what was already replaced stays so until roll_back().
    void install(const std::function<void(int done, int total)>& progress = {});
    // Every file is in place; the new version may now start and report.
    void mark_installed();
    // The new version reported: the update stays.
    void confirm();
    // Restores every file the update replaced from the backup, removes every file it added,
    // then compares the folder with the journal. Unless the report says NotRestored the
    // update is finished, and its work folder is no longer needed.
    RestoreReport roll_back();

    const UpdateJournal& journal() const { return m_journal; }

private:
    UpdateJournal m_journal;
    UpdateJournalWriter m_writer;
    bool m_sync = true;
};

#pragma once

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

// Copies a prepared update over the application folder so that it can be undone, even
// after the updater was killed: the journal (update_journal.h) lists every file first,
// every file it will overwrite is copied to {work-dir}/backup, every new file is written
// beside its target under a temporary name and renamed into place, and roll_back() puts
// the folder back as it was from the journal alone. Writes only below the application and
// work folders. Blocking; run it off the GUI thread.
class UpdateInstaller {
public:
    // An update to install.
    explicit UpdateInstaller(const UpdaterArguments& arguments);
    // An update an earlier updater left unfinished.
    explicit UpdateInstaller(UpdateJournal journal);

    // Rolls back an update of the same folder that an earlier updater left unfinished,
    // before anything of this one is done. Throws InstallFailure when it cannot.
    void roll_back_earlier_update();
    // Throws InstallFailure (not enough disk space, a file that cannot be read or copied).
    void back_up();
    // Throws InstallFailure; what was already replaced stays so until roll_back().
    void install(const std::function<void(int done, int total)>& progress = {});
    // Every file is in place; the new version may now start and report.
    void mark_installed();
    // The new version reported: the update stays.
    void confirm();
    // Restores every file the update replaced from the backup and removes every file it
    // added. Returns what could not be restored; empty when the folder is as it was (and
    // then no longer pending).
    QStringList roll_back();

    const UpdateJournal& journal() const { return m_journal; }

private:
    UpdateJournal m_journal;
    UpdateJournalWriter m_writer;
};

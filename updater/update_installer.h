#pragma once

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

// Copies a prepared update over the application folder so that it can be undone: every
// file it will overwrite is first copied to {work-dir}/backup, every new file is written
// beside its target under a temporary name and then renamed into place, and roll_back()
// puts the folder back as it was. Writes only below the application and work folders.
// Blocking; run it off the GUI thread.
class UpdateInstaller {
public:
    explicit UpdateInstaller(UpdaterArguments arguments);

    // Throws InstallFailure (not enough disk space, a file that cannot be read or copied).
    void back_up();
    // Throws InstallFailure; what was already replaced stays so until roll_back().
    void install(const std::function<void(int done, int total)>& progress = {});
    // Restores every replaced file from the backup and removes every added one. Returns what
    // could not be restored; empty when the folder is as it was.
    QStringList roll_back();

    QString backup_dir() const;

private:
    QStringList update_files() const;

    UpdaterArguments m_arguments;
    QStringList m_files;     // relative paths the update brings, in order
    QStringList m_backed_up; // of m_files: those that existed before
    QStringList m_replaced;  // installed over an old file
    QStringList m_added;     // installed where no file was
    QStringList m_created_dirs;
};

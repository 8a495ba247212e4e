#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// The command line the program starts the updater with.
struct UpdaterArguments {
    QString app_dir;
    QString source_dir;
    QString exe_name;
    qint64 target_pid = 0;
    QString version;
    QString work_dir;
    // Finish the update an earlier updater left in work_dir (--resume); the other fields
    // come from its journal.
    bool resume = false;
};

struct ParsedUpdaterArguments {
    std::optional<UpdaterArguments> arguments;
    QString error; // Russian, for the operator; set when arguments is empty
};

// Reads the arguments after the program's own path and checks them against the disk:
// both folders must hold the executable, the work folder must exist, the pid be a number.
// "--resume {work-dir} --target-pid {pid}" names an unfinished update instead, which its
// application folder must still name as pending.
ParsedUpdaterArguments parse_updater_arguments(const QStringList& arguments);

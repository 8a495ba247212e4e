#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Whether a process still runs (a Unix zombie counts as ended), and ending one by force.
bool process_is_running(qint64 pid);
bool kill_process(qint64 pid);

// Every running process whose executable is the file at `path` (any letter case on
// Windows): the copies of the program the operator started, which hold the same files.
// Processes the system does not let this user look at are not listed.
QList<qint64> processes_with_image(const QString& path);

#pragma once

#include <QString>
#include <QtGlobal>

// The program's side of an update that the updater could not see through.

// To be called first thing at the program's start. When an update of the program's folder
// was cut off (its updater is no longer running) this starts the updater to finish it
// (it waits for this process, rolls the folder back, says so and starts the program again)
// and returns true: the program must then quit at once. An update whose new version had
// already reported is completed here (its backup removed) and false returned.
bool resume_interrupted_update(const QString& app_exe, qint64 own_pid);

// To be called once the main window is shown: tells the updater that the new version
// started properly, so that it keeps the update and drops the backup. Does nothing outside
// an update. When the updater is gone, completes the update itself.
void mark_update_started(const QString& app_dir);

// Completes a finished update (confirmed, or rolled back and found whole): the work folder
// (the package and the backup with it) is removed when it is recognisably an update work
// folder, and the folder is no longer pending. A work folder that could not be emptied keeps
// the update pending, for a later attempt. Returns what a log should say about a work folder
// left in place, or empty text.
QString remove_finished_update(const QString& app_dir, const QString& work_dir);

// While the program runs: once the updater has ended, removes the work folder of an update it
// finished (installed or rolled back), which on Windows the updater cannot do itself (it runs
// from there). True when no update is left to finish; false to be asked again later.
bool finish_update_after_updater(const QString& app_dir);

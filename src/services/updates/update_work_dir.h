#pragma once

#include <QString>

// The folder an update is prepared in. Preparation makes it directly in the system's
// temporary folder, names it "quillmar_update_*" and leaves a marker in it; only a folder
// that has all three is ever removed, whatever a command line names.

// Creates a new work folder (owner-only) with its marker. Throws FileError.
QString create_update_work_dir();

// Whether `path` is such a folder: directly in `temp_root`, so named, holding the marker.
bool is_update_work_dir(const QString& path, const QString& temp_root);

// Removes the folder when is_update_work_dir recognises it. Returns why it was left
// alone (English, for a log), or empty text when it is gone.
QString remove_update_work_dir(const QString& path, const QString& temp_root);

#pragma once

#include <QString>

// Absolute path of a bundled resource: beside the executable in the packaged build,
// in the working directory otherwise. Does not test whether the file exists.
QString get_resource_path(const QString& relative_path);

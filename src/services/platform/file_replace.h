#pragma once

#include <QString>
#include <chrono>

// Moves `source` over `target` in one step: whoever opens `target` finds the old file or
// the new one, never a mix or nothing. On Windows a target that another process holds open
// is retried until `wait_limit` has passed. Throws FileError naming both files and the
// system's reason.
void replace_file(const QString& source, const QString& target,
                  std::chrono::milliseconds wait_limit = std::chrono::seconds(10));

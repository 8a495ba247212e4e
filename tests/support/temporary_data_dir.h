#pragma once

#include "app_paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace test_support {

// Points every data path of the program into a fresh temporary folder, so tests never
// touch the real user's data directory. Keep the result alive for the test's duration.
inline std::unique_ptr<QTemporaryDir> use_temporary_data_dir() {
    auto dir = std::make_unique<QTemporaryDir>();
    fix_data_paths(dir->path());
    return dir;
}

} // namespace test_support

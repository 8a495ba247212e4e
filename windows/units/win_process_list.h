#pragma once

#include <string>
#include <vector>

namespace win32 {

// The ids of every running process whose executable is the file at `image_path` (full
// path; compared as Windows compares paths, without regard to letter case or to "/" for
// "\\"). Processes this user may not query are left out. Throws WindowsError when the
// process list cannot be read.
std::vector<unsigned long> processes_with_image(const std::wstring& image_path);

} // namespace win32

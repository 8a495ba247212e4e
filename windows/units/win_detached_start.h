#pragma once

#include <string>
#include <vector>

namespace win32 {

// Starts the program `arguments[0]` with the whole list as its command line (quoted by
// quote_command_line) in `working_directory` (empty: the caller's), apart from the
// caller's console and process group, and does not wait for it. Returns its process id.
// Throws WindowsError when it cannot be started, std::invalid_argument for a list that
// quote_command_line refuses. Pass the program as a full path: a bare name is searched
// for, the caller's folders first.
unsigned long start_detached(const std::vector<std::wstring>& arguments,
                             const std::wstring& working_directory);

} // namespace win32

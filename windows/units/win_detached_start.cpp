#include "win_detached_start.h"

#include "win_command_line.h"
#include "win_error.h"

#include <windows.h>

namespace win32 {

unsigned long start_detached(const std::vector<std::wstring>& arguments,
                             const std::wstring& working_directory) {
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring command_line = quote_command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        working_directory.empty() ? nullptr : working_directory.c_str(), &startup,
                        &process))
        throw last_windows_error();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

} // namespace win32

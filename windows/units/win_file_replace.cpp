#include "win_file_replace.h"

#include "win_error.h"

#include <algorithm>
#include <thread>
#include <windows.h>

namespace win32 {
namespace {

constexpr auto retry_interval = std::chrono::milliseconds(50);

// The failures that go away once the holder of the file lets go.
bool held_by_another(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_LOCK_VIOLATION;
}

} // namespace

void replace_file(const std::wstring& source, const std::wstring& target,
                  std::chrono::milliseconds wait_limit) {
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    for (;;) {
        if (MoveFileExW(source.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        const DWORD code = GetLastError();
        const auto now = std::chrono::steady_clock::now();
        if (!held_by_another(code) || now >= deadline)
            throw WindowsError(code);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retry_interval, deadline - now));
    }
}

} // namespace win32

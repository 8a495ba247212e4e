// The application the update script replaces and starts: notes APP_VERSION in launched.txt
// beside itself, then runs until quit.txt appears there (at most 30 s), or, built with
// QUITS_AT_ONCE, ends at once as a new version that fails would.
#include "test_support.h"

int main() {
    const std::wstring marker = beside_this_program(L"launched.txt");
    const HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const std::string line = APP_VERSION "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
#ifndef QUITS_AT_ONCE
    const std::wstring quit = beside_this_program(L"quit.txt");
    for (int waited = 0; waited < 30000 && !file_exists(quit); waited += 50)
        Sleep(50);
#endif
    return 0;
}

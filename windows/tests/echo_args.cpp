// Prints the argument list that CommandLineToArgvW makes of this program's command line,
// as a JSON array on standard output.
#include "json_text.h"

// clang-format off
#include <windows.h>
#include <shellapi.h> // needs windows.h first
// clang-format on

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return 2;
    const std::string json = json_array(std::vector<std::wstring>(arguments, arguments + count));
    LocalFree(arguments);
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), json.data(), static_cast<DWORD>(json.size()),
                     &written, nullptr)
               ? 0
               : 3;
}

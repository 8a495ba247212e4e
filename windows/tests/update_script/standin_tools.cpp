// Stand-ins for the Windows tools the update script calls that Wine 8 does not provide:
// its robocopy.exe is a stub that exits 16, its tasklist.exe prints nothing, it has no
// timeout.exe, and its find.exe refuses /I. Each is built under the tool's own name
// (STANDIN_TOOL) and does what the script relies on, with the real tool's exit codes.
#include "test_support.h"
#include "win_error.h"

#include <cwctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <tlhelp32.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

void print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// robocopy SOURCE TARGET [/E] [options]: copies every file; 0 nothing copied, 1 files
// copied, 8 a file could not be copied, 16 no source folder. Retries and output options
// are ignored.
int robocopy(const std::vector<std::wstring>& args) {
    if (args.size() < 3 || !fs::is_directory(args[1]))
        return 16;
    const fs::path source = args[1], target = args[2];
    bool subfolders = false;
    for (size_t i = 3; i < args.size(); ++i)
        subfolders = subfolders || lower(args[i]) == L"/e";
    bool copied = false, failed = false;
    std::error_code error;
    fs::create_directories(target, error);
    for (auto it = fs::recursive_directory_iterator(source); it != fs::end(it); ++it) {
        const fs::path to = target / fs::relative(it->path(), source);
        if (it->is_directory()) {
            if (!subfolders)
                it.disable_recursion_pending();
            else if (!fs::is_directory(to) && !fs::create_directory(to, error))
                failed = true;
        } else if (CopyFileW(it->path().c_str(), to.c_str(), FALSE)) {
            copied = true;
        } else {
            failed = true;
        }
    }
    return failed ? 8 : copied ? 1 : 0;
}

// tasklist /FI "PID eq N" | /FI "IMAGENAME eq NAME": one line per matching process.
int tasklist(const std::vector<std::wstring>& args) {
    std::wstring field, value;
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (lower(args[i]) != L"/fi")
            continue;
        const std::wstring filter = args[i + 1];
        const size_t eq = lower(filter).find(L" eq ");
        if (eq == std::wstring::npos)
            return 1;
        field = lower(filter.substr(0, eq));
        value = filter.substr(eq + 4);
    }
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    std::string rows;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        const bool match = field.empty() ||
                           (field == L"pid" && value == std::to_wstring(entry.th32ProcessID)) ||
                           (field == L"imagename" && lower(value) == lower(entry.szExeFile));
        if (match)
            rows += win32::to_utf8(entry.szExeFile) + "    " + std::to_string(entry.th32ProcessID) +
                    " Console    1    1,000 K\r\n";
    }
    CloseHandle(snapshot);
    print(rows.empty() ? "INFO: No tasks are running which match the specified criteria.\r\n"
                       : "Image Name    PID Session Name    Session#    Mem Usage\r\n" + rows);
    return 0;
}

// timeout /t SECONDS [/nobreak]
int timeout(const std::vector<std::wstring>& args) {
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (lower(args[i]) == L"/t")
            Sleep(static_cast<DWORD>(std::stoul(args[i + 1]) * 1000));
    return 0;
}

// find [/I] "TEXT": the lines of standard input that hold TEXT; 1 when none does.
int find(const std::vector<std::wstring>& args) {
    bool ignore_case = false;
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) {
        if (lower(args[i]) == L"/i")
            ignore_case = true;
        else
            text = win32::to_utf8(ignore_case ? lower(args[i]) : args[i]);
    }
    bool found = false;
    for (std::string line; std::getline(std::cin, line);) {
        std::string compared = line;
        if (ignore_case)
            compared = win32::to_utf8(lower(win32::from_utf8(line)));
        if (compared.find(text) != std::string::npos) {
            print(line + "\n");
            found = true;
        }
    }
    return found ? 0 : 1;
}

} // namespace

int main() {
    const std::vector<std::wstring> args = command_line_arguments();
    const std::wstring tool = L"" STANDIN_TOOL;
    if (tool == L"robocopy")
        return robocopy(args);
    if (tool == L"tasklist")
        return tasklist(args);
    if (tool == L"timeout")
        return timeout(args);
    return find(args);
}

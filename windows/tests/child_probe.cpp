// Helper program of the tests, one job per first argument:
//   write-cwd FILE DELAY_MS      waits, then writes its working directory to FILE
//   start-detached DIR PROGRAM [ARG...]
//                                starts PROGRAM detached in DIR, prints its process id
//                                (or the error) and exits
//   hold FILE MS                 opens FILE without share-delete, prints "held", waits
#include "test_support.h"
#include "win_detached_start.h"
#include "win_error.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

int write_cwd(const std::vector<std::wstring>& args) {
    Sleep(std::stoul(args.at(3)));
    std::wstring directory(MAX_PATH, L'\0');
    directory.resize(GetCurrentDirectoryW(MAX_PATH, directory.data()));
    // Written aside and renamed, so a reader never sees half of it.
    const std::wstring part = args.at(2) + L".part";
    write_file(part, win32::to_utf8(directory));
    return MoveFileExW(part.c_str(), args.at(2).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

int start_detached(const std::vector<std::wstring>& args) {
    try {
        const std::vector<std::wstring> command(args.begin() + 3, args.end());
        print(std::to_string(win32::start_detached(command, args.at(2))) + "\n");
        return 0;
    } catch (const std::exception& error) {
        print(std::string("error: ") + error.what() + "\n");
        return 1;
    }
}

int hold(const std::vector<std::wstring>& args) {
    const HANDLE file =
        CreateFileW(args.at(2).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    print("held\n");
    Sleep(std::stoul(args.at(3)));
    CloseHandle(file);
    return 0;
}

} // namespace

int main() {
    const std::vector<std::wstring> args = command_line_arguments();
    const std::wstring job = args.size() > 1 ? args[1] : L"";
    if (job == L"write-cwd")
        return write_cwd(args);
    if (job == L"start-detached")
        return start_detached(args);
    if (job == L"hold")
        return hold(args);
    std::fprintf(stderr, "unknown job\n");
    return 2;
}

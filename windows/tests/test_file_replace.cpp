#include "check.h"
#include "test_support.h"
#include "win_error.h"
#include "win_file_replace.h"

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct Files {
    std::wstring source;
    std::wstring target;
};

Files fresh_files(const std::wstring& folder, const std::wstring& name) {
    Files files{folder + L"\\" + name + L".new", folder + L"\\" + name + L".exe"};
    write_file(files.source, "new version");
    write_file(files.target, "old version");
    return files;
}

// A probe process that holds `path` open without share-delete for `ms`.
std::unique_ptr<ChildProcess> hold(const std::wstring& path, const wchar_t* ms) {
    auto holder = std::make_unique<ChildProcess>(
        std::vector<std::wstring>{beside_this_program(L"child_probe.exe"), L"hold", path, ms});
    CHECK_TEXT(holder->read_line(), "held");
    return holder;
}

} // namespace

int main() {
    const std::wstring folder = make_temp_folder(L"quillmar replace");

    check::run("free file is replaced", [&] {
        const Files files = fresh_files(folder, L"free");
        win32::replace_file(files.source, files.target, 0ms);
        CHECK_TEXT(read_file(files.target), "new version");
        CHECK(!file_exists(files.source));
    });
    check::run("held file: waits for the limit, then fails and changes nothing", [&] {
        const Files files = fresh_files(folder, L"held");
        const auto holder = hold(files.target, L"10000");
        const auto start = Clock::now();
        try {
            win32::replace_file(files.source, files.target, 800ms);
            check::fail(__FILE__, __LINE__, "replaced a file that another process holds");
        } catch (const win32::WindowsError& error) {
            CHECK(error.code() == ERROR_SHARING_VIOLATION || error.code() == ERROR_ACCESS_DENIED);
            CHECK(std::string(error.what()).rfind("[WinError ", 0) == 0);
        }
        const auto waited = Clock::now() - start;
        CHECK(waited >= 800ms);
        CHECK(waited < 5s);
        CHECK_TEXT(read_file(files.target), "old version");
        CHECK_TEXT(read_file(files.source), "new version");
    });
    check::run("held file let go within the limit is replaced", [&] {
        const Files files = fresh_files(folder, L"released");
        const auto holder = hold(files.target, L"700");
        const auto start = Clock::now();
        win32::replace_file(files.source, files.target, 15s);
        CHECK(Clock::now() - start >= 300ms);
        CHECK_TEXT(read_file(files.target), "new version");
        CHECK(holder->wait() == 0);
    });
    check::run("missing source fails at once", [&] {
        const auto start = Clock::now();
        try {
            win32::replace_file(folder + L"\\missing.new", folder + L"\\target.exe", 10s);
            check::fail(__FILE__, __LINE__, "replaced with a missing file");
        } catch (const win32::WindowsError& error) {
            CHECK(error.code() == ERROR_FILE_NOT_FOUND);
        }
        CHECK(Clock::now() - start < 2s);
    });
    return check::result();
}

#include "check.h"
#include "test_support.h"
#include "win_detached_start.h"
#include "win_error.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Waits up to `limit` for a file to appear.
bool wait_for_file(const std::wstring& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!file_exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void check_start_fails(const std::vector<std::wstring>& command, const std::wstring& directory,
                       unsigned long expected_code) {
    try {
        win32::start_detached(command, directory);
        check::fail(__FILE__, __LINE__, "started what cannot start");
    } catch (const win32::WindowsError& error) {
        const std::string text = error.what();
        CHECK_TEXT(std::to_string(error.code()), std::to_string(expected_code));
        CHECK(text.rfind("[WinError " + std::to_string(expected_code) + "] ", 0) == 0);
        CHECK(text.size() > std::string("[WinError 2] ").size());
    }
}

} // namespace

int main() {
    const std::wstring probe = beside_this_program(L"child_probe.exe");
    const std::wstring folder = make_temp_folder(L"quillmar detached");

    // A starter process starts the probe detached and exits at once; the probe then still
    // runs, and later writes the directory it runs in.
    check::run("runs in its working directory and outlives the starter", [&] {
        const std::wstring work = folder + L"\\рабочая папка";
        const std::wstring out = folder + L"\\cwd.txt";
        CHECK(CreateDirectoryW(work.c_str(), nullptr));

        ChildProcess starter({probe, L"start-detached", work, probe, L"write-cwd", out, L"1500"});
        // The output ends when the starter exits: the detached probe inherits no handle.
        const std::string output = starter.read_all();
        CHECK(starter.wait() == 0);
        const unsigned long pid = std::strtoul(output.c_str(), nullptr, 10);
        CHECK(pid != 0);

        const HANDLE started = OpenProcess(SYNCHRONIZE, FALSE, pid);
        CHECK(started != nullptr);
        if (started) {
            CHECK(WaitForSingleObject(started, 0) == WAIT_TIMEOUT);
            CHECK(WaitForSingleObject(started, 20000) == WAIT_OBJECT_0);
            CloseHandle(started);
        }
        CHECK(wait_for_file(out, std::chrono::seconds(5)));
        CHECK_TEXT(read_file(out), win32::to_utf8(work));
    });
    check::run("missing program gives the system's error", [&] {
        check_start_fails({folder + L"\\missing.exe", L"x"}, L"", ERROR_FILE_NOT_FOUND);
    });
    check::run("missing working directory gives the system's error", [&] {
        check_start_fails({probe, L"write-cwd", folder + L"\\never.txt", L"0"},
                          folder + L"\\no such folder", ERROR_DIRECTORY);
    });
    return check::result();
}

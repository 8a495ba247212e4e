// Runs quillmar_apply_update.cmd, as the program writes it, under cmd.exe against a prepared
// application folder. The build writes one script per case (CMakeLists.txt); the arguments
// name where: <cases folder> <application subfolder> <package subfolder> <exe name>.
// The tools Wine lacks come from stand-ins ahead on PATH (standin_tools.cpp).
#include "check.h"
#include "test_support.h"
#include "win_command_line.h"
#include "win_error.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::wstring g_cases, g_app_subfolder, g_package_subfolder, g_exe_name;

const std::string OLD_DATA = "old data\r\n";
const std::string NEW_DATA = "new data\r\n";

// One case's folders, laid out afresh: the installed old version and the unpacked package.
struct Installation {
    std::wstring root, app, package, temp;

    Installation(const std::wstring& name, const std::wstring& new_exe)
        : root(g_cases + L"\\" + name), app(root + L"\\" + g_app_subfolder),
          package(root + L"\\" + g_package_subfolder), temp(root + L"\\temp") {
        for (const std::wstring& folder : {app, package, temp}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::copy_file(beside_this_program(L"fake_app_old.exe"), exe(app));
        write_file(app + L"\\data.txt", OLD_DATA);
        write_file(app + L"\\settings.json", "{\"kept\": true}");
        if (!new_exe.empty())
            fs::copy_file(beside_this_program(new_exe), exe(package));
        write_file(package + L"\\data.txt", NEW_DATA);
        fs::create_directories(package + L"\\translations");
        write_file(package + L"\\translations\\ru.qm", "qm");
    }

    std::wstring exe(const std::wstring& folder) const { return folder + L"\\" + g_exe_name; }
    std::wstring script() const { return root + L"\\quillmar_apply_update.cmd"; }
    std::string log() const { return read_file(app + L"\\update_error.log"); }
    std::string launched() const { return read_file(app + L"\\launched.txt"); }

    // cmd /c <script> with the stand-ins first on PATH and TEMP in this case's folder. The
    // script's output goes to this test's; no handle is passed on, so the programs it starts
    // hold up nothing.
    DWORD run() const {
        static const std::wstring path = [] {
            std::wstring value(32767, L'\0');
            value.resize(GetEnvironmentVariableW(L"PATH", value.data(), 32767));
            return beside_this_program(L"standins") + L";" + value;
        }();
        SetEnvironmentVariableW(L"PATH", path.c_str());
        SetEnvironmentVariableW(L"TEMP", temp.c_str());
        SetEnvironmentVariableW(L"TMP", temp.c_str());
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        std::wstring command_line =
            win32::quote_command_line({std::wstring(system) + L"\\cmd.exe", L"/c", script()});
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process))
            throw win32::last_windows_error();
        CloseHandle(process.hThread);
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        return code;
    }

    // Waits up to 10 s for the started program's notes.
    std::string launched_when(const std::string& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (launched() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return launched();
    }

    bool backup_left() const { return !fs::is_empty(temp); }

    // Ends the program the script started.
    ~Installation() { write_file(app + L"\\quit.txt", ""); }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

int main() {
    const std::vector<std::wstring> args = command_line_arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: test_update_script_run CASES APP PACKAGE EXE\n");
        return 2;
    }
    g_cases = args[1];
    g_app_subfolder = args[2];
    g_package_subfolder = args[3];
    g_exe_name = args[4];
    const std::string old_exe = read_file(beside_this_program(L"fake_app_old.exe"));
    const std::string new_exe = read_file(beside_this_program(L"fake_app_new.exe"));

    check::run("success: the package replaces the files and the new version runs", [&] {
        const Installation install(L"success", L"fake_app_new.exe");
        CHECK_TEXT(std::to_string(install.run()), "0");
        CHECK(read_file(install.exe(install.app)) == new_exe);
        CHECK_TEXT(read_file(install.app + L"\\data.txt"), NEW_DATA);
        CHECK_TEXT(read_file(install.app + L"\\translations\\ru.qm"), "qm");
        CHECK_TEXT(read_file(install.app + L"\\settings.json"), "{\"kept\": true}");
        CHECK_TEXT(install.launched_when("new\n"), "new\n");
        CHECK(contains(install.log(), "Update start"));
        CHECK(contains(install.log(), "Update success\r\n"));
        CHECK(!install.backup_left());
    });
    check::run("a package without the executable: exit 3, nothing touched", [&] {
        const Installation install(L"missing_exe", L"");
        CHECK_TEXT(std::to_string(install.run()), "3");
        CHECK(read_file(install.exe(install.app)) == old_exe);
        CHECK_TEXT(read_file(install.app + L"\\data.txt"), OLD_DATA);
        CHECK(!file_exists(install.app + L"\\translations"));
        CHECK(!file_exists(install.app + L"\\launched.txt"));
        CHECK(contains(install.log(), "Source executable not found: \"" +
                                          win32::to_utf8(install.exe(install.package)) + "\""));
        CHECK(!install.backup_left());
    });
    check::run("a new version that does not stay up: rollback, the old one runs again", [&] {
        const Installation install(L"rollback", L"fake_app_broken.exe");
        CHECK_TEXT(std::to_string(install.run()), "2");
        CHECK(read_file(install.exe(install.app)) == old_exe);
        CHECK_TEXT(read_file(install.app + L"\\data.txt"), OLD_DATA);
        CHECK_TEXT(install.launched_when("broken\nold\n"), "broken\nold\n");
        CHECK(contains(install.log(), "Auto-update failed. Rollback executed.\r\n"));
        CHECK(!contains(install.log(), "Update success"));
    });
    return check::result();
}

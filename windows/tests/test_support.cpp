#include "test_support.h"

#include "win_command_line.h"
#include "win_error.h"

#include <fstream>
#include <iterator>
#include <shellapi.h>
#include <sstream>

ChildProcess::ChildProcess(const std::vector<std::wstring>& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&m_output, &write_end, &inheritable, 0))
        throw win32::last_windows_error();
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command_line = win32::quote_command_line(arguments);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    const DWORD code = GetLastError();
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(m_output);
        throw win32::WindowsError(code);
    }
    CloseHandle(process.hThread);
    m_process = process.hProcess;
}

ChildProcess::~ChildProcess() {
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
        TerminateProcess(m_process, 1);
    CloseHandle(m_process);
    CloseHandle(m_output);
}

std::string ChildProcess::read_line() {
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (ReadFile(m_output, &c, 1, &read, nullptr) && read == 1 && c != '\n')
        line += c;
    return line;
}

std::string ChildProcess::read_all() {
    std::string output;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(m_output, buffer, sizeof buffer, &read, nullptr) && read > 0)
        output.append(buffer, read);
    return output;
}

DWORD ChildProcess::wait() {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(m_process, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(m_process, &code);
    return code;
}

std::vector<std::wstring> command_line_arguments() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        throw win32::last_windows_error();
    std::vector<std::wstring> list(arguments, arguments + count);
    LocalFree(arguments);
    return list;
}

std::wstring beside_this_program(const std::wstring& name) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

std::wstring make_temp_folder(const std::wstring& name) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    for (unsigned attempt = GetTickCount();; ++attempt) {
        const std::wstring folder =
            std::wstring(temp, length) + name + L" " + std::to_wstring(attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw win32::last_windows_error();
    }
}

std::string read_file(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::wstring& path, const std::string& contents) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file << contents;
}

bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

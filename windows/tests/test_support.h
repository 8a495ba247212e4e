#pragma once

#include <string>
#include <vector>
#include <windows.h>

// A program the test starts with its standard output on a pipe.
class ChildProcess {
public:
    // Starts `arguments` (the program first, a full path) quoted by the unit under test.
    explicit ChildProcess(const std::vector<std::wstring>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Output up to and without the next line break, or up to the end.
    std::string read_line();
    // The rest of the output; returns once every holder of the pipe has closed it.
    std::string read_all();
    // Waits for the exit (at most 20 s) and returns the exit code.
    DWORD wait();

private:
    HANDLE m_process = nullptr;
    HANDLE m_output = nullptr;
};

// This program's arguments as CommandLineToArgvW reads its command line.
std::vector<std::wstring> command_line_arguments();

// A file beside this test program (the build folder), as a full path.
std::wstring beside_this_program(const std::wstring& name);
// A new, empty folder under %TEMP% whose name starts with `name`.
std::wstring make_temp_folder(const std::wstring& name);

std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& contents);
bool file_exists(const std::wstring& path);

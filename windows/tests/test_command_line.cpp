// Each argument list goes through quote_command_line and CreateProcessW to a program that
// prints what CommandLineToArgvW gives it; the list must come back unchanged. The program
// sits in a folder with a blank and Cyrillic in its name, so its own path makes the trip too.
#include "check.h"
#include "json_text.h"
#include "test_support.h"
#include "win_command_line.h"

#include <stdexcept>

namespace {

struct Row {
    const char* name;
    std::vector<std::wstring> arguments;
};

const std::vector<Row> rows = {
    {"no arguments", {}},
    {"plain", {L"--target-pid", L"1234", L"--exe-name", L"QuillmarManager.exe"}},
    {"blanks and tabs", {L"a b", L"  lead and trail  ", L"c\td"}},
    {"embedded quotes", {L"say \"hi\"", L"\"", L"\"\"", L"a\"b\"c"}},
    {"trailing backslashes", {L"C:\\dir\\", L"C:\\my dir\\", L"C:\\my dir\\\\", L"\\"}},
    {"backslashes before a quote", {L"a\\\"b", L"a\\\\\"b", L"\\\"", L"\\\\\"x y"}},
    {"UNC and literal backslashes", {L"\\\\server\\share\\a b", L"a\\\\b"}},
    {"empty strings", {L"", L"x", L"", L""}},
    {"Cyrillic", {L"файл.txt", L"Мои документы\\", L"Ёж \"ёлка\""}},
    {"cmd.exe characters", {L"%PATH%", L"^&|<>", L"a & b", L"100%"}},
    {"line break", {L"one\ntwo"}},
};

} // namespace

int main() {
    const std::wstring folder = make_temp_folder(L"quillmar echo Пример");
    const std::wstring echo = folder + L"\\echo args.exe";
    if (!CopyFileW(beside_this_program(L"echo_args.exe").c_str(), echo.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy the echo program\n");
        return 1;
    }

    for (const Row& row : rows) {
        check::run(row.name, [&] {
            std::vector<std::wstring> command{echo};
            command.insert(command.end(), row.arguments.begin(), row.arguments.end());
            ChildProcess child(command);
            CHECK_TEXT(child.read_all(), json_array(command));
            CHECK(child.wait() == 0);
        });
    }
    check::run("a quote in the program is refused", [] {
        bool refused = false;
        try {
            win32::quote_command_line({L"C:\\a\"b.exe", L"x"});
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        CHECK(refused);
    });
    return check::result();
}

#include "win_command_line.h"

#include <stdexcept>

namespace win32 {
namespace {

// The program is split off by simpler rules than the arguments: everything up to the next
// quote, backslashes taken literally. So it is quoted but never escaped.
void append_program(std::wstring& line, const std::wstring& program) {
    if (program.find(L'"') != std::wstring::npos)
        throw std::invalid_argument("A program path cannot contain a double quote.");
    line += L'"';
    line += program;
    line += L'"';
}

// Backslashes are literal unless they precede a quote: there 2n backslashes become n, and
// 2n + 1 become n and a literal quote.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        line += c;
        backslashes = 0;
    }
    // The closing quote must not be escaped by trailing backslashes.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

} // namespace

std::wstring quote_command_line(const std::vector<std::wstring>& arguments) {
    if (arguments.empty())
        throw std::invalid_argument("A command line needs a program.");
    std::wstring line;
    append_program(line, arguments.front());
    for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) {
        line += L' ';
        append_argument(line, *it);
    }
    return line;
}

} // namespace win32

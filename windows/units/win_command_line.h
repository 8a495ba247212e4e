#pragma once

#include <string>
#include <vector>

namespace win32 {

// Joins `arguments`, the program first, into one command line that CommandLineToArgvW (and
// the C runtime of the started program) splits back into the same list. Throws
// std::invalid_argument for an empty list or a program that contains a double quote,
// which the first token of a command line cannot carry.
std::wstring quote_command_line(const std::vector<std::wstring>& arguments);

} // namespace win32

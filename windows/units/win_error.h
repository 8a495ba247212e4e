#pragma once

#include <stdexcept>
#include <string>

namespace win32 {

// A failed Win32 call: its error code and the system's text, as "[WinError N] text" (UTF-8).
class WindowsError : public std::runtime_error {
public:
    explicit WindowsError(unsigned long code);
    unsigned long code() const noexcept { return m_code; }

private:
    unsigned long m_code;
};

// The error of the call that has just failed. Read it before anything else can change the
// thread's last error.
WindowsError last_windows_error();

// UTF-16 and UTF-8 for messages and file contents.
std::string to_utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& text);

} // namespace win32

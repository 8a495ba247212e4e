#include "win_process_list.h"

#include "win_error.h"

#include <memory>
#include <windows.h>

// After windows.h, whose types it uses.
#include <tlhelp32.h>

namespace win32 {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The full path as the system spells it (long names, "\\"), or empty text.
std::wstring full_path(const std::wstring& path) {
    std::wstring normal = path;
    for (wchar_t& c : normal) {
        if (c == L'/')
            c = L'\\';
    }
    const DWORD size = GetFullPathNameW(normal.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(normal.c_str(), size, full.data(), nullptr);
    full.resize(length);
    const DWORD long_size = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (long_size == 0)
        return full;
    std::wstring long_path(long_size, L'\0');
    long_path.resize(GetLongPathNameW(full.c_str(), long_path.data(), long_size));
    return long_path;
}

bool same_path(const std::wstring& left, const std::wstring& right) {
    return CompareStringOrdinal(left.c_str(), int(left.size()), right.c_str(), int(right.size()),
                                TRUE) == CSTR_EQUAL;
}

std::wstring image_of(DWORD pid) {
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return {};
    std::wstring image(32768, L'\0');
    DWORD size = DWORD(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size))
        return {};
    image.resize(size);
    return full_path(image);
}

} // namespace

std::vector<unsigned long> processes_with_image(const std::wstring& image_path) {
    const std::wstring wanted = full_path(image_path);
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE)
        throw last_windows_error();
    std::vector<unsigned long> found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != 0 && !wanted.empty() &&
            same_path(image_of(entry.th32ProcessID), wanted))
            found.push_back(entry.th32ProcessID);
    }
    return found;
}

} // namespace win32

#include "win_data_protection.h"

#include "win_error.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h> // needs windows.h first
// clang-format on

#include <stdexcept>

namespace win32 {
namespace {

// DPAPI takes a non-const blob; `data` outlives the call.
DATA_BLOB input_blob(const Bytes& data) {
    if (data.size() > MAXDWORD)
        throw std::length_error("Data too large for DPAPI.");
    return DATA_BLOB{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
}

// Copies DPAPI's output and releases it, also when the copy throws.
Bytes take_output(const DATA_BLOB& output) {
    struct Release {
        BYTE* data;
        ~Release() { LocalFree(data); }
    } release{output.pbData};
    return Bytes(output.pbData, output.pbData + output.cbData);
}

} // namespace

Bytes protect_data(const Bytes& data, const std::wstring& description) {
    DATA_BLOB input = input_blob(data);
    DATA_BLOB output{0, nullptr};
    if (!CryptProtectData(&input, description.c_str(), nullptr, nullptr, nullptr, 0, &output))
        throw last_windows_error();
    return take_output(output);
}

Bytes unprotect_data(const Bytes& blob) {
    DATA_BLOB input = input_blob(blob);
    DATA_BLOB output{0, nullptr};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output))
        throw last_windows_error();
    return take_output(output);
}

} // namespace win32

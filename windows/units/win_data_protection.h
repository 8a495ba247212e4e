#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

using Bytes = std::vector<std::uint8_t>;

// DPAPI for the current Windows user: no extra entropy, no prompt, flags 0. Both throw
// WindowsError when the call fails and std::length_error for input over 4 GiB.
Bytes protect_data(const Bytes& data, const std::wstring& description = {});
Bytes unprotect_data(const Bytes& blob);

} // namespace win32

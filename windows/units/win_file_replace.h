#pragma once

#include <chrono>
#include <string>

namespace win32 {

// Moves `source` over `target` in one step, through to the disk before it returns. A target
// that another process holds open (or a virus scanner briefly locks) is retried until
// `wait_limit` has passed; then, or at once for any other failure, throws WindowsError.
void replace_file(const std::wstring& source, const std::wstring& target,
                  std::chrono::milliseconds wait_limit);

} // namespace win32

#pragma once

// How the main program and the sign-in child (`--auth URL OUT`) understand each other
// beyond the result file's token.
namespace auth_child {

// The child's code lives in this module beside the executable, so that only the child
// loads the web engine; ENTRY_POINT is its `int (int argc, char** argv)`.
inline constexpr char MODULE_NAME[] = "quillmar_auth_webview";
inline constexpr char ENTRY_POINT[] = "quillmar_run_auth_child";

// Exit codes beyond 0 (a token was written, or the operator closed the window). For
// NO_CONNECTION and REFUSED the result file holds no token but the member REASON_MEMBER:
// the page's load error, or VK's own words for the refusal.
inline constexpr int BAD_ARGUMENTS = 1; // also: the module could not be loaded
inline constexpr int WEB_VIEW_FAILED = 2;
inline constexpr int CANCELLED = 3;     // "Отмена" on VK's page (error_reason=user_denied)
inline constexpr int NO_CONNECTION = 4; // VK's page did not load
inline constexpr int REFUSED = 5;       // VK redirected with an error

inline constexpr char REASON_MEMBER[] = "error";

} // namespace auth_child

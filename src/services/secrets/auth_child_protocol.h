#pragma once

#include <cstring>

// How the main program and its web-view child understand each other beyond the result file's
// token. The child has two modes: VK's sign-in page (`--auth URL OUT`) and the page of VK's
// newer captcha (`--captcha URL OUT`).
namespace auth_child {

// The child's code lives in this module beside the executable, so that only the child
// loads the web engine; ENTRY_POINT is its `int (int argc, char** argv)`.
inline constexpr char MODULE_NAME[] = "quillmar_auth_webview";
inline constexpr char ENTRY_POINT[] = "quillmar_run_auth_child";

inline constexpr char AUTH_FLAG[] = "--auth";
inline constexpr char CAPTCHA_FLAG[] = "--captcha";

// Exit codes beyond 0 (a token was written, or the operator closed the sign-in window). For
// NO_CONNECTION and REFUSED the result file holds no token but the member REASON_MEMBER:
// the page's load error, or VK's own words for the refusal.
inline constexpr int BAD_ARGUMENTS = 1; // also: the module could not be loaded, or the
                                        // captcha's address is not one to open
inline constexpr int WEB_VIEW_FAILED = 2;
inline constexpr int CANCELLED = 3;     // "Отмена" on VK's page (error_reason=user_denied);
                                        // the captcha's window closed without its token
inline constexpr int NO_CONNECTION = 4; // VK's page did not load
inline constexpr int REFUSED = 5;       // VK redirected with an error

inline constexpr char REASON_MEMBER[] = "error";
// The captcha's result file: {"success_token": "..."}.
inline constexpr char SUCCESS_TOKEN_MEMBER[] = "success_token";

// Index of the first mode flag after the program name, or -1.
inline int first_mode_flag(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], AUTH_FLAG) == 0 || std::strcmp(argv[i], CAPTCHA_FLAG) == 0)
            return i;
    }
    return -1;
}

} // namespace auth_child

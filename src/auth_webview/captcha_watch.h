#pragma once

#include "token_poller.h"

#include <QString>
#include <optional>

// How the child's captcha mode finds the `success_token` of VK's newer captcha: in the
// page's address, or in the page's answer to VK's `captchaNotRobot.check`, which the
// watch script hands over as a console message.
namespace captcha_watch {

// Runs in the page's own world at document creation: wraps fetch and XMLHttpRequest and
// tells the console MARKER followed by the token of a successful check.
QString script();
inline constexpr char MARKER[] = "quillmar-captcha-success-token:";

// The token of a console message that the script sent; nothing for any other message.
std::optional<QString> token_in_console_message(const QString& message);

// The child's ending with this token: 0 and the result file.
TokenPoller::Ending solved(const QString& success_token);
// A token in the address ends the child; a window closed without one is CANCELLED.
TokenPoller::Rules rules();

} // namespace captcha_watch

#pragma once

#include <QString>

// What the program says of a VK error code, in both of its places: the hint that follows
// VK's own words in a box or the log line, and a pair's reason in the run's results.

// Empty for a code without a hint.
QString vk_error_hint(int code);
// "ошибка VK" for a code without a reason of its own.
QString vk_error_reason(int code);

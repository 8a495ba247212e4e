#pragma once

#include <QString>
#include <exception>

// Russian words for a failure of a VK call that is not an answer of the VK API (no
// connection, a time-out, an HTTP error status, a body of the wrong shape, no sign-in),
// naming what the operator can act on. Never the exception's own (technical) text.
QString vk_failure_text(const std::exception& error);

// vk_failure_text followed by the technical detail in brackets, for the event log.
QString vk_failure_log_text(const std::exception& error);

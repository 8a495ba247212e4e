#pragma once

#include <QString>

// Profile links as the operator types or pastes them: the screen name they name, and why a
// link cannot name a VK user before VK is asked.

// Longer links are refused: a profile link is short, and a pasted text of any length must
// not reach a label or a request whole.
inline constexpr qsizetype MAX_LINK_LENGTH = 1024;
// VK's screen names are at most 32 characters; this leaves room and still keeps any
// pasted text out of a request.
inline constexpr qsizetype MAX_SCREEN_NAME_LENGTH = 64;

// The screen name a profile link names, or empty text.
QString screen_name_from_link(const QString& link);

// Why the link names no VK user whatever VK would answer (too long, another site, no page
// in it), in Russian for the operator; empty text when it may name one.
QString link_refusal(const QString& link);

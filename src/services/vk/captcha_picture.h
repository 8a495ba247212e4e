#pragma once

#include <QByteArray>
#include <QString>

// A captcha's picture, fetched with the program's HTTP client: only from https, or http to
// this computer, with no redirect and at most MAX_BYTES. Empty, with *error (Russian), when
// it cannot be had.
namespace captcha_picture {

inline constexpr qint64 MAX_BYTES = 512 * 1024;

QByteArray fetch(const QString& url, QString* error);

} // namespace captcha_picture

#pragma once

#include <QRegularExpression>
#include <QString>
#include <optional>

// The value of a text that spells a decimal integer: optional sign, digits, nothing else
// (no blanks around it). Nothing for any other text or one outside the 64-bit range.
inline std::optional<qint64> decimal_integer(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

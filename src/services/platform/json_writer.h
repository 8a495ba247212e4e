#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

// Writes the program's small JSON files in their fixed layouts, which QJsonDocument
// cannot produce (it sorts keys and has no ", " / ": " separators).
namespace json_writer {

// Members in the given order. Values: QString, bool, int/qint64, double.
using Members = QList<std::pair<QString, QVariant>>;

// {"a": 1, "b": "x"} on one line; non-ASCII as \u escapes.
QByteArray compact(const Members& members);
// Two-blank indent, one member a line, non-ASCII kept, given line break, no final break.
QByteArray indented(const Members& members, const QByteArray& line_break);

// The platform's line break: "\r\n" on Windows, "\n" elsewhere.
QByteArray platform_line_break();

} // namespace json_writer

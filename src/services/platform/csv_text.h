#pragma once

#include <QString>
#include <QStringList>

// CSV as spreadsheets read it: a semicolon between fields (Excel's list separator for Russian
// settings), quotes where needed, and no field that a spreadsheet would run as a formula.
namespace csv_text {

QString field(QString text);
// The fields of one row and its CR LF.
QString row(const QStringList& fields);
// Put first in a file: the byte-order mark tells spreadsheets it is UTF-8.
inline constexpr char16_t BYTE_ORDER_MARK = u'\uFEFF';

} // namespace csv_text

#include "csv_text.h"

namespace csv_text {

QString field(QString text) {
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formula_starts.contains(text.front()))
        text.prepend(u'\'');
    if (text.contains(u';') || text.contains(u'"') || text.contains(u'\n') ||
        text.contains(u'\r')) {
        text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return u'"' + text + u'"';
    }
    return text;
}

QString row(const QStringList& fields) {
    QStringList row;
    for (const QString& text : fields)
        row.append(field(text));
    return row.join(u';') + QStringLiteral("\r\n");
}

} // namespace csv_text

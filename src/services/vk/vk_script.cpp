#include "vk_script.h"

#include <QRegularExpression>
#include <stdexcept>

namespace vk_script {

QString json_string(const QString& text) {
    QString literal = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'"' || unit == u'\\') {
            literal += QLatin1Char('\\');
            literal += c;
        } else if (unit >= 0x20 && unit < 0x7f) {
            literal += c;
        } else {
            literal += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
        }
    }
    return literal + QLatin1Char('"');
}

QString api_call(const QString& method, const VkParams& params) {
    static const QRegularExpression method_name(QStringLiteral("\\A[A-Za-z]+\\.[A-Za-z]+\\z"));
    if (!method_name.match(method).hasMatch())
        throw std::invalid_argument("Not a VK method name: " + method.toStdString());
    QStringList members;
    for (const auto& [key, value] : params)
        members.append(json_string(key) + QLatin1Char(':') + json_string(value));
    return QStringLiteral("API.") + method + QStringLiteral("({") + members.join(QLatin1Char(',')) +
           QStringLiteral("})");
}

} // namespace vk_script

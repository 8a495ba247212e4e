#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace json_writer {

namespace {

void append_hex4(QByteArray& out, char16_t unit) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

QByteArray quoted(const QString& text, bool ascii_only) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        switch (unit) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        default:
            if (unit < 0x20 || (ascii_only && unit > 0x7F)) {
                append_hex4(out, unit);
            } else if (unit < 0x80) {
                out += static_cast<char>(unit);
            } else {
                // A surrogate pair is one character: encode both units together.
                const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                                  text.at(i + 1).isLowSurrogate();
                out += text.mid(i, pair ? 2 : 1).toUtf8();
                if (pair)
                    ++i;
            }
        }
    }
    out += '"';
    return out;
}

// Shortest round-trip text of a double, written the way Python's repr() writes it:
// fixed notation with ".0" for whole values, scientific outside 1e-4 .. 1e16.
QByteArray number_text(double value) {
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, end);
    const auto e_pos = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + e_pos + 1);
    if (exponent < -4 || exponent >= 16) {
        QByteArray text = QByteArray::fromStdString(scientific.substr(0, e_pos));
        text += exponent < 0 ? "e-" : "e+";
        text += QByteArray::number(std::abs(exponent)).rightJustified(2, '0');
        return text;
    }
    auto [fixed_end, fixed_ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QByteArray fixed(buffer, fixed_end - buffer);
    if (!fixed.contains('.'))
        fixed += ".0";
    return fixed;
}

QByteArray value_text(const QVariant& value, bool ascii_only) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QByteArray::number(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return number_text(value.toDouble());
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return "null";
    default:
        return quoted(value.toString(), ascii_only);
    }
}

} // namespace

QByteArray compact(const Members& members) {
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quoted(members[i].first, true) + ": " + value_text(members[i].second, true);
    }
    return out + '}';
}

QByteArray indented(const Members& members, const QByteArray& line_break) {
    if (members.isEmpty())
        return "{}";
    QByteArray out = "{" + line_break;
    for (qsizetype i = 0; i < members.size(); ++i) {
        out += "  " + quoted(members[i].first, false) + ": " + value_text(members[i].second, false);
        if (i + 1 < members.size())
            out += ',';
        out += line_break;
    }
    return out + '}';
}

QByteArray platform_line_break() {
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

} // namespace json_writer

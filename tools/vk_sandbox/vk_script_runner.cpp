#include "vk_script_runner.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace vk_sandbox {

namespace {

class Runner {
public:
    Runner(const QString& code, const ScriptApi& api, int max_calls)
        : m_code(code), m_api(api), m_max_calls(max_calls) {}

    QJsonValue run() {
        while (true) {
            const QString word = identifier();
            if (word == QLatin1String("var")) {
                const QString name = identifier();
                expect(QLatin1Char('='));
                m_variables.insert(name, expression());
                expect(QLatin1Char(';'));
            } else if (word == QLatin1String("return")) {
                const QJsonValue value = expression();
                skip_blanks();
                if (peek() == QLatin1Char(';'))
                    ++m_pos;
                skip_blanks();
                if (m_pos != m_code.size())
                    fail(QStringLiteral("code after return"));
                return value;
            } else {
                fail(QStringLiteral("var or return expected"));
            }
        }
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        throw ScriptError{QStringLiteral("Runtime error occurred during code invocation: %1 at "
                                         "position %2")
                              .arg(what)
                              .arg(m_pos)};
    }

    void skip_blanks() {
        while (m_pos < m_code.size() && m_code.at(m_pos).isSpace())
            ++m_pos;
    }

    QChar peek() {
        skip_blanks();
        return m_pos < m_code.size() ? m_code.at(m_pos) : QChar();
    }

    void expect(QChar c) {
        if (peek() != c)
            fail(QStringLiteral("'%1' expected").arg(c));
        ++m_pos;
    }

    static bool starts_identifier(QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
    }

    QString identifier() {
        if (!starts_identifier(peek()))
            fail(QStringLiteral("name expected"));
        const qsizetype start = m_pos;
        while (m_pos < m_code.size() &&
               (starts_identifier(m_code.at(m_pos)) || m_code.at(m_pos).isDigit()))
            ++m_pos;
        return m_code.mid(start, m_pos - start);
    }

    QJsonValue expression() {
        QJsonValue value = primary();
        while (true) {
            const QChar next = peek();
            if (next == QLatin1Char('@')) {
                ++m_pos;
                expect(QLatin1Char('.'));
                const QString name = identifier();
                QJsonArray each;
                if (!value.isArray()) {
                    value = QJsonValue();
                    continue;
                }
                for (const QJsonValue& element : value.toArray())
                    each.append(element.toObject().value(name).isUndefined()
                                    ? QJsonValue()
                                    : element.toObject().value(name));
                value = each;
            } else if (next == QLatin1Char('.')) {
                ++m_pos;
                const QJsonValue member = value.toObject().value(identifier());
                value = member.isUndefined() ? QJsonValue() : member;
            } else {
                return value;
            }
        }
    }

    QJsonValue primary() {
        const QChar next = peek();
        if (next == QLatin1Char('"'))
            return string_literal();
        if (next == QLatin1Char('-') || next.isDigit())
            return number();
        if (next == QLatin1Char('['))
            return array();
        if (next == QLatin1Char('{'))
            return object();
        const QString name = identifier();
        if (name == QLatin1String("true") || name == QLatin1String("false"))
            return name == QLatin1String("true");
        if (name == QLatin1String("null"))
            return QJsonValue();
        if (name == QLatin1String("API"))
            return api_call();
        if (!m_variables.contains(name))
            fail(QStringLiteral("unknown name ") + name);
        return m_variables.value(name);
    }

    QJsonValue number() {
        const qsizetype start = m_pos;
        if (m_code.at(m_pos) == QLatin1Char('-'))
            ++m_pos;
        while (m_pos < m_code.size() &&
               (m_code.at(m_pos).isDigit() || m_code.at(m_pos) == QLatin1Char('.')))
            ++m_pos;
        bool ok = false;
        const double value = m_code.mid(start, m_pos - start).toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("bad number"));
        return value;
    }

    QJsonValue array() {
        expect(QLatin1Char('['));
        QJsonArray values;
        if (peek() == QLatin1Char(']')) {
            ++m_pos;
            return values;
        }
        while (true) {
            values.append(expression());
            if (peek() == QLatin1Char(']')) {
                ++m_pos;
                return values;
            }
            expect(QLatin1Char(','));
        }
    }

    QJsonObject object() {
        expect(QLatin1Char('{'));
        QJsonObject members;
        if (peek() == QLatin1Char('}')) {
            ++m_pos;
            return members;
        }
        while (true) {
            const QString key = peek() == QLatin1Char('"') ? string_literal() : identifier();
            expect(QLatin1Char(':'));
            members.insert(key, expression());
            if (peek() == QLatin1Char('}')) {
                ++m_pos;
                return members;
            }
            expect(QLatin1Char(','));
        }
    }

    QString string_literal() {
        expect(QLatin1Char('"'));
        QString text;
        while (true) {
            if (m_pos >= m_code.size())
                fail(QStringLiteral("unterminated string"));
            const QChar c = m_code.at(m_pos++);
            if (c == QLatin1Char('"'))
                return text;
            if (c.unicode() < 0x20)
                fail(QStringLiteral("control character in a string"));
            if (c != QLatin1Char('\\')) {
                text += c;
                continue;
            }
            if (m_pos >= m_code.size())
                fail(QStringLiteral("unterminated string"));
            const QChar escaped = m_code.at(m_pos++);
            switch (escaped.unicode()) {
            case u'"':
            case u'\\':
            case u'/':
                text += escaped;
                break;
            case u'b':
                text += QChar(u'\b');
                break;
            case u'f':
                text += QChar(u'\f');
                break;
            case u'n':
                text += QChar(u'\n');
                break;
            case u'r':
                text += QChar(u'\r');
                break;
            case u't':
                text += QChar(u'\t');
                break;
            case u'u': {
                bool ok = false;
                const ushort unit = m_code.mid(m_pos, 4).toUShort(&ok, 16);
                if (!ok || m_code.mid(m_pos, 4).size() != 4)
                    fail(QStringLiteral("bad \\u escape"));
                m_pos += 4;
                text += QChar(unit);
                break;
            }
            default:
                fail(QStringLiteral("bad escape"));
            }
        }
    }

    static QString parameter_text(const QJsonValue& value) {
        if (value.isString())
            return value.toString();
        if (value.isBool())
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        const double number = value.toDouble();
        return number == std::floor(number) ? QString::number(qint64(number))
                                            : QString::number(number);
    }

    QJsonValue api_call() {
        expect(QLatin1Char('.'));
        const QString section = identifier();
        expect(QLatin1Char('.'));
        const QString method = section + QLatin1Char('.') + identifier();
        expect(QLatin1Char('('));
        Params params;
        if (peek() != QLatin1Char(')')) {
            const QJsonObject arguments = object();
            for (auto it = arguments.begin(); it != arguments.end(); ++it) {
                if (!it->isString() && !it->isDouble() && !it->isBool())
                    fail(QStringLiteral("parameter %1 is not a string, number or boolean")
                             .arg(it.key()));
                params.insert(it.key(), parameter_text(*it));
            }
        }
        expect(QLatin1Char(')'));
        if (++m_calls > m_max_calls)
            fail(QStringLiteral("too many API calls"));
        const VkAnswer answer = m_api(method, params);
        return answer.is_error() ? QJsonValue(false) : answer.response;
    }

    const QString& m_code;
    const ScriptApi& m_api;
    const int m_max_calls;
    qsizetype m_pos = 0;
    int m_calls = 0;
    QHash<QString, QJsonValue> m_variables;
};

} // namespace

QJsonValue run_script(const QString& code, const ScriptApi& api, int max_calls) {
    return Runner(code, api, max_calls).run();
}

} // namespace vk_sandbox

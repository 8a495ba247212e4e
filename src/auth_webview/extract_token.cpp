#include "extract_token.h"

#include "decimal_integer.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Decodes %XX escapes as UTF-8; a '%' not followed by two hex digits stays as it is.
QString percent_decoded(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            const int high = hex_value(bytes[i + 1]);
            const int low = hex_value(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += bytes[i];
    }
    return QString::fromUtf8(decoded);
}

QString form_decoded(QString text) {
    return percent_decoded(text.replace(QLatin1Char('+'), QLatin1Char(' ')));
}

// Name to first value of a query or fragment; pieces without '=' or with an empty value
// are skipped.
QHash<QString, QString> parameters(const QString& text) {
    QHash<QString, QString> result;
    for (const QString& piece : text.split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0 || equals + 1 == piece.size())
            continue;
        const QString name = form_decoded(piece.left(equals));
        if (!result.contains(name))
            result.insert(name, form_decoded(piece.mid(equals + 1)));
    }
    return result;
}

// The parameters come from the fragment when there is one, else from the query.
QString parameter_text(const QString& url_string) {
    const qsizetype hash = url_string.indexOf(QLatin1Char('#'));
    if (hash >= 0 && hash + 1 < url_string.size())
        return url_string.mid(hash + 1);
    const QString before_fragment = hash >= 0 ? url_string.left(hash) : url_string;
    const qsizetype question = before_fragment.indexOf(QLatin1Char('?'));
    return question >= 0 ? before_fragment.mid(question + 1) : QString();
}

// Some redirects carry the token encoded twice ("access_token%253D..."); take it from
// the raw address up to the next twice-encoded character, '&' or the end.
std::optional<QString> twice_encoded_token(const QString& url_string) {
    static const QString marker = QStringLiteral("access_token%253D");
    const qsizetype at = url_string.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QString rest = url_string.mid(at + marker.size());
    qsizetype end = rest.indexOf(QStringLiteral("%25"));
    if (end < 0)
        end = rest.indexOf(QLatin1Char('&'));
    const QString token = percent_decoded(end < 0 ? rest : rest.left(end));
    return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
}

} // namespace

ExtractedToken extract_token(const QString& url_string) {
    ExtractedToken result;
    const QHash<QString, QString> params = parameters(parameter_text(url_string));
    if (const auto token = params.constFind(QStringLiteral("access_token")); token != params.cend())
        result.token = *token;
    if (const auto expires_in = params.constFind(QStringLiteral("expires_in"));
        expires_in != params.cend())
        result.expires_in =
            decimal_integer(*expires_in).value_or(ExtractedToken::DEFAULT_EXPIRES_IN);
    if (!result.token)
        result.token = twice_encoded_token(url_string);
    return result;
}

std::optional<QString> extract_success_token(const QString& url_string) {
    const QString name = QStringLiteral("success_token");
    const qsizetype hash = url_string.indexOf(QLatin1Char('#'));
    const QString before_fragment = hash >= 0 ? url_string.left(hash) : url_string;
    const qsizetype question = before_fragment.indexOf(QLatin1Char('?'));
    for (const QString& part : {hash >= 0 ? url_string.mid(hash + 1) : QString(),
                                question >= 0 ? before_fragment.mid(question + 1) : QString()}) {
        if (const QString token = parameters(part).value(name); !token.isEmpty())
            return token;
    }
    return std::nullopt;
}

QString SignInRefusal::text() const {
    for (const QString& candidate : {description, reason, error}) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return {};
}

std::optional<SignInRefusal> extract_refusal(const QString& url_string) {
    const qsizetype end_of_path = url_string.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (!url_string.left(end_of_path).endsWith(QLatin1String("/blank.html")))
        return std::nullopt;
    // VK puts the error in the fragment, or in the query when it has no fragment to use.
    QHash<QString, QString> params = parameters(parameter_text(url_string));
    if (!params.contains(QStringLiteral("error")) && end_of_path >= 0 &&
        url_string.at(end_of_path) == QLatin1Char('?')) {
        const qsizetype hash = url_string.indexOf(QLatin1Char('#'));
        params =
            parameters(url_string.mid(end_of_path + 1, hash < 0 ? -1 : hash - end_of_path - 1));
    }
    const QString error = params.value(QStringLiteral("error"));
    if (error.isEmpty())
        return std::nullopt;
    return SignInRefusal{error, params.value(QStringLiteral("error_reason")),
                         params.value(QStringLiteral("error_description"))};
}

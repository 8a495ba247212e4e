#include "profile_link.h"

#include <QStringList>

namespace {

bool is_ascii_letter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool is_scheme_char(QChar c) {
    return is_ascii_letter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// Where the hierarchical part begins: after "scheme:" when the link has one.
qsizetype after_scheme(const QString& link) {
    if (link.isEmpty() || !is_ascii_letter(link.front()))
        return 0;
    qsizetype i = 1;
    while (i < link.size() && is_scheme_char(link.at(i)))
        ++i;
    return i < link.size() && link.at(i) == QLatin1Char(':') ? i + 1 : 0;
}

qsizetype first_of(const QString& text, QLatin1String characters, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (characters.contains(text.at(i)))
            return i;
    }
    return text.size();
}

// The path of a URI reference, not percent-decoded, without the parameter part
// of its last segment.
QString uri_path(const QString& link) {
    qsizetype start = after_scheme(link);
    if (link.mid(start, 2) == QLatin1String("//"))
        start = first_of(link, QLatin1String("/?#"), start + 2);
    QString path = link.mid(start, first_of(link, QLatin1String("?#"), start) - start);

    const qsizetype parameters =
        path.indexOf(QLatin1Char(';'), path.lastIndexOf(QLatin1Char('/')) + 1);
    if (parameters >= 0)
        path.truncate(parameters);
    return path;
}

// The host a link names: its authority after "//", or a first path piece that reads as a
// host name ("vk.com/name"); empty for a bare name.
QString host_of(const QString& link) {
    const qsizetype start = after_scheme(link);
    if (link.mid(start, 2) == QLatin1String("//")) {
        QString authority =
            link.mid(start + 2, first_of(link, QLatin1String("/?#"), start + 2) - start - 2);
        authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
        return authority.section(QLatin1Char(':'), 0, 0).toLower();
    }
    if (start > 0)
        return {};
    const QString first_piece = uri_path(link).section(QLatin1Char('/'), 0, 0);
    return first_piece.contains(QLatin1Char('.')) && uri_path(link).contains(QLatin1Char('/'))
               ? first_piece.toLower()
               : QString();
}

bool is_vk_host(const QString& host) {
    for (const QLatin1String domain :
         {QLatin1String("vk.com"), QLatin1String("vk.ru"), QLatin1String("vkontakte.ru")}) {
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return true;
    }
    return false;
}

} // namespace

QString screen_name_from_link(const QString& link) {
    const QStringList pieces = uri_path(link.trimmed()).split(QLatin1Char('/'));
    if (pieces.last().isEmpty() && pieces.size() >= 2)
        return pieces.at(pieces.size() - 2);
    return pieces.last();
}

QString link_refusal(const QString& link) {
    const QString trimmed = link.trimmed();
    if (trimmed.size() > MAX_LINK_LENGTH)
        return QStringLiteral("ссылка длиннее %1 знаков").arg(MAX_LINK_LENGTH);
    const qsizetype scheme_end = after_scheme(trimmed);
    const QString scheme = trimmed.left(scheme_end).chopped(scheme_end > 0 ? 1 : 0).toLower();
    const QString host = host_of(trimmed);
    const bool web_scheme =
        scheme.isEmpty() || scheme == QLatin1String("https") || scheme == QLatin1String("http");
    if (!web_scheme || (!host.isEmpty() && !is_vk_host(host)) || (scheme_end > 0 && host.isEmpty()))
        return QStringLiteral("это не ссылка на VK");
    const QString name = screen_name_from_link(trimmed);
    if (name.isEmpty() || (host.isEmpty() && is_vk_host(name.toLower())))
        return QStringLiteral("в ссылке нет страницы");
    if (name.size() > MAX_SCREEN_NAME_LENGTH)
        return QStringLiteral("имя страницы длиннее %1 знаков").arg(MAX_SCREEN_NAME_LENGTH);
    return {};
}

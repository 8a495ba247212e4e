#include "chat_actions.h"

#include "errors.h"

#include <QJsonObject>
#include <QSet>

namespace {

const QString GET_CONVERSATIONS = QStringLiteral("messages.getConversations");
const QString RESOLVE_SCREEN_NAME = QStringLiteral("utils.resolveScreenName");
constexpr int CONVERSATIONS_PAGE_SIZE = 200;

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

} // namespace

QJsonArray load_chat_conversations(const VkService::RetryCall& vk_call_with_retry,
                                   const VkApiHandle& api) {
    QJsonArray items;
    QString cursor;
    QSet<QString> sent_cursors;
    bool next_page_by_offset = false;

    while (true) {
        VkParams params{{QStringLiteral("count"), QString::number(CONVERSATIONS_PAGE_SIZE)},
                        {QStringLiteral("filter"), QStringLiteral("all")}};
        if (!cursor.isEmpty()) {
            if (sent_cursors.contains(cursor))
                break;
            sent_cursors.insert(cursor);
            params.append({QStringLiteral("start_from"), cursor});
        } else if (next_page_by_offset) {
            params.append({QStringLiteral("offset"), QString::number(items.size())});
        }

        const QJsonObject answer = vk_call_with_retry(api, GET_CONVERSATIONS, params).toObject();
        const QJsonArray page = answer.value(QLatin1String("items")).toArray();
        if (page.isEmpty())
            break;
        for (const QJsonValue& item : page)
            items.append(item);

        // VK pages by offset and reports the total; a cursor is followed when one comes.
        cursor = answer.value(QLatin1String("next_from")).toString();
        if (cursor.isEmpty()) {
            const QJsonValue total = answer.value(QLatin1String("count"));
            if (!total.isDouble() || items.size() >= total.toDouble())
                break;
            next_page_by_offset = true;
        }
    }
    return items;
}

QString screen_name_from_link(const QString& link) {
    const QStringList pieces = uri_path(link.trimmed()).split(QLatin1Char('/'));
    if (pieces.last().isEmpty() && pieces.size() >= 2)
        return pieces.at(pieces.size() - 2);
    return pieces.last();
}

ResolvedUsers resolve_user_ids(const VkService::RetryCall& vk_call_with_retry,
                               const VkApiHandle& api, const QStringList& links) {
    ResolvedUsers result;
    for (const QString& link : links) {
        try {
            const QString screen_name = screen_name_from_link(link);
            if (screen_name.isEmpty()) {
                result.failed.append({link, nullptr});
                continue;
            }
            const QJsonObject answer =
                vk_call_with_retry(api, RESOLVE_SCREEN_NAME,
                                   {{QStringLiteral("screen_name"), screen_name}})
                    .toObject();
            if (answer.value(QLatin1String("type")).toString() != QLatin1String("user")) {
                result.failed.append({link, nullptr});
                continue;
            }
            const QJsonValue object_id = answer.value(QLatin1String("object_id"));
            if (!object_id.isDouble())
                throw BadResponseError("utils.resolveScreenName gave a user without an id");
            result.user_ids.append(object_id.toInteger());
        } catch (...) {
            result.failed.append({link, std::current_exception()});
        }
    }
    return result;
}

#include "chat_presence.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace {

VkCall chats_call(const QList<qint64>& chat_ids) {
    QStringList ids;
    for (const qint64 id : chat_ids)
        ids.append(QString::number(id));
    return {QStringLiteral("messages.getChat"),
            {{QStringLiteral("chat_ids"), ids.join(QLatin1Char(','))}},
            {}};
}

} // namespace

namespace chat_presence {

UserPresence read(VkBatchCaller& caller, const QList<qint64>& chat_ids,
                  const QList<qint64>& user_ids,
                  const std::function<void(int read, int total)>& on_progress) {
    const QSet<qint64> wanted(user_ids.cbegin(), user_ids.cend());
    QList<QList<qint64>> groups; // chat ids of each call, in order
    for (qsizetype start = 0; start < chat_ids.size(); start += CHATS_PER_CALL)
        groups.append(chat_ids.mid(start, CHATS_PER_CALL));

    UserPresence presence;
    int read = 0;
    const auto take_chats = [&](const QList<qint64>& asked, const QJsonArray& chats) {
        QSet<qint64> answered;
        for (const QJsonValue& value : chats) {
            const QJsonObject chat = value.toObject();
            const qint64 id = chat.value(QLatin1String("id")).toInteger();
            answered.insert(id);
            if (chat.value(QLatin1String("left")).toInt() != 0 ||
                chat.value(QLatin1String("kicked")).toInt() != 0) {
                presence.chats_left.append(id);
                continue;
            }
            QSet<qint64> members;
            for (const QJsonValue& member : chat.value(QLatin1String("users")).toArray())
                members.insert(member.isObject()
                                   ? member.toObject().value(QLatin1String("id")).toInteger()
                                   : member.toInteger());
            QList<qint64> present;
            for (const qint64 user : user_ids) {
                if (members.contains(user) && !present.contains(user))
                    present.append(user);
            }
            if (!present.isEmpty())
                presence.members_by_chat.insert(id, present);
        }
        // VK leaves out a chat the account has no access to.
        for (const qint64 id : asked) {
            if (!answered.contains(id))
                presence.chats_left.append(id);
        }
    };

    qsizetype next = 0;
    while (next < groups.size()) {
        QList<VkCall> calls;
        for (qsizetype index = next;
             index < groups.size() && calls.size() < VkBatchCaller::MAX_CALLS; ++index)
            calls.append(chats_call(groups.at(index)));
        QList<VkCallOutcome> outcomes;
        try {
            outcomes = caller.call_some(calls);
        } catch (const VkCallsStopped&) {
            presence.stopped = true;
        } catch (const std::exception&) {
        }
        if (outcomes.isEmpty()) {
            for (qsizetype index = next; index < groups.size(); ++index)
                presence.chats_unread += groups.at(index);
            break;
        }
        for (const VkCallOutcome& outcome : outcomes) {
            const QList<qint64>& asked = groups.at(next++);
            if (outcome.error && VkService::is_auth_error(*outcome.error))
                throw *outcome.error;
            if (outcome.error || !outcome.response.isArray())
                presence.chats_unread += asked;
            else
                take_chats(asked, outcome.response.toArray());
            read += int(asked.size());
        }
        if (on_progress)
            on_progress(read, int(chat_ids.size()));
    }
    return presence;
}

} // namespace chat_presence

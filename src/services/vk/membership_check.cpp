#include "membership_check.h"

#include "chat_presence.h"

#include <QSet>

namespace membership_check {

ChatMemberships read(VkBatchCaller& caller, const QString& action_type,
                     const QList<qint64>& chat_ids, const QList<qint64>& user_ids,
                     const std::function<void(int done, int total)>& on_progress) {
    const int total = int(chat_ids.size());
    const UserPresence presence = chat_presence::read(caller, chat_ids, user_ids);
    if (presence.stopped)
        throw VkCallsStopped{};

    const QSet<qint64> left(presence.chats_left.cbegin(), presence.chats_left.cend());
    const QSet<qint64> unread(presence.chats_unread.cbegin(), presence.chats_unread.cend());
    ChatMemberships memberships;
    QList<qint64> with_rights; // chats whose members' rights the plan needs
    const bool rights_needed = action_type != QLatin1String("add");
    for (const qint64 id : chat_ids) {
        ChatMembership membership;
        if (left.contains(id)) {
            membership.state = ChatMembership::State::AccountNotInChat;
        } else if (unread.contains(id)) {
            membership.failure = QStringLiteral("состав чата не прочитан");
        } else {
            membership.state = ChatMembership::State::Members;
            for (const qint64 user : presence.members_by_chat.value(id))
                membership.members.append({user, false, false, false});
            if (rights_needed && !membership.members.isEmpty())
                with_rights.append(id);
        }
        memberships.insert(id, membership);
    }
    const int simple = total - int(with_rights.size());
    if (on_progress)
        on_progress(simple, total);
    const ChatMemberships detailed =
        chat_members::read(caller, with_rights, [&](int finished, int) {
            if (on_progress)
                on_progress(simple + finished, total);
        });
    for (auto it = detailed.cbegin(); it != detailed.cend(); ++it)
        memberships.insert(it.key(), *it);
    return memberships;
}

} // namespace membership_check

#pragma once

#include "vk_sandbox.h"

#include <QList>
#include <QMap>

namespace vk_sandbox {

// One entry of the conversation list: a group chat (by local id), a user or a group.
struct Conversation {
    enum class Kind { Chat, User, Group };
    Kind kind = Kind::Chat;
    qint64 id = 0;
};

// The account's chats, users, groups and conversation list. Not thread-safe: the sandbox
// guards it with its own mutex.
class Account {
public:
    qint64 add_chat(Chat chat);
    void add_user(const User& user);
    void add_group(const Group& group);
    void add_conversation(Conversation::Kind kind, qint64 id);

    Chat* find_chat(qint64 local_id);
    const Chat* find_chat(qint64 local_id) const;
    const User* find_user(qint64 id) const;
    const Group* find_group(qint64 id) const;
    // Screen names compare case-insensitively, as on VK.
    const User* find_user_by_screen_name(const QString& screen_name) const;
    const Group* find_group_by_screen_name(const QString& screen_name) const;

    // In the order the conversations were added.
    const QList<Conversation>& conversations() const { return _conversations; }

private:
    QMap<qint64, Chat> _chats;
    QMap<qint64, User> _users;
    QMap<qint64, Group> _groups;
    QList<Conversation> _conversations;
    qint64 _next_chat_id = 1;
};

} // namespace vk_sandbox

#include "account.h"

#include <algorithm>

namespace vk_sandbox {

namespace {

bool same_screen_name(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

template <typename T>
const T* find_by_screen_name(const QMap<qint64, T>& items, const QString& screen_name) {
    const auto it = std::find_if(items.cbegin(), items.cend(), [&](const T& item) {
        return same_screen_name(item.screen_name, screen_name);
    });
    return it == items.cend() ? nullptr : &*it;
}

template <typename T> const T* find_by_id(const QMap<qint64, T>& items, qint64 id) {
    const auto it = items.constFind(id);
    return it == items.cend() ? nullptr : &*it;
}

} // namespace

qint64 Account::add_chat(Chat chat) {
    if (chat.local_id == 0)
        chat.local_id = _next_chat_id;
    _next_chat_id = std::max(_next_chat_id, chat.local_id + 1);
    const bool is_new = !_chats.contains(chat.local_id);
    const qint64 local_id = chat.local_id;
    _chats.insert(local_id, std::move(chat));
    if (is_new)
        add_conversation(Conversation::Kind::Chat, local_id);
    return local_id;
}

void Account::add_user(const User& user) {
    _users.insert(user.id, user);
}

void Account::add_group(const Group& group) {
    _groups.insert(group.id, group);
}

void Account::add_conversation(Conversation::Kind kind, qint64 id) {
    _conversations.append({kind, id});
}

Chat* Account::find_chat(qint64 local_id) {
    const auto it = _chats.find(local_id);
    return it == _chats.end() ? nullptr : &*it;
}

const Chat* Account::find_chat(qint64 local_id) const {
    return find_by_id(_chats, local_id);
}

const User* Account::find_user(qint64 id) const {
    return find_by_id(_users, id);
}

const Group* Account::find_group(qint64 id) const {
    return find_by_id(_groups, id);
}

const User* Account::find_user_by_screen_name(const QString& screen_name) const {
    return find_by_screen_name(_users, screen_name);
}

const Group* Account::find_group_by_screen_name(const QString& screen_name) const {
    return find_by_screen_name(_groups, screen_name);
}

} // namespace vk_sandbox

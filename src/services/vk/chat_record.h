#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// What the chat list's chat_settings say about a chat and the account's rights in it.
struct ChatAccess {
    qint64 owner_id = 0;
    QList<qint64> admin_ids;
    // false: the list gave no acl, so no right is ruled out
    bool rights_known = false;
    bool can_invite = false;
    bool can_promote_users = false;

    // From a conversation's chat_settings object.
    static ChatAccess from_chat_settings(const QJsonObject& settings);

    friend bool operator==(const ChatAccess&, const ChatAccess&) = default;
};

// One group chat of the account: VK's local_id, the chat's title and its access.
struct ChatRecord {
    ChatRecord() = default;
    ChatRecord(qint64 chat_id, QString chat_title, ChatAccess chat_access = {})
        : id(chat_id), title(std::move(chat_title)), access(std::move(chat_access)) {}

    qint64 id = 0;
    QString title;
    ChatAccess access;

    friend bool operator==(const ChatRecord&, const ChatRecord&) = default;
};

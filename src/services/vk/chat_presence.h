#pragma once

#include "vk_batch.h"

#include <QHash>
#include <QList>
#include <functional>

// Which of some users are members of which chats.
struct UserPresence {
    // By chat id: the given users who are its members, in the order given; chats without any
    // of them are left out.
    QHash<qint64, QList<qint64>> members_by_chat;
    // Chats the account is not in (VK names no members for them), and chats whose read failed.
    QList<qint64> chats_left;
    QList<qint64> chats_unread;
    // A stop ended the read: the chats not read by then are unread.
    bool stopped = false;
};

// Reading the membership of many chats at once with messages.getChat, CHATS_PER_CALL chats a
// call and up to the caller's batch of calls per request: the member lists of 20,000 chats
// take a few requests, where one call per chat would take hundreds.
namespace chat_presence {

inline constexpr int CHATS_PER_CALL = 100;

// on_progress gets the chats read so far and their total after each request. A call that
// fails leaves its chats unread; a transport failure or a stop, every chat not yet read.
// Throws the VkApiError of an authorization error.
UserPresence read(VkBatchCaller& caller, const QList<qint64>& chat_ids,
                  const QList<qint64>& user_ids,
                  const std::function<void(int read, int total)>& on_progress = {});

} // namespace chat_presence

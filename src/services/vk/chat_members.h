#pragma once

#include "vk_batch.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

// One member of a chat as messages.getConversationMembers lists it.
struct ChatMember {
    qint64 member_id = 0;
    bool is_admin = false;
    bool is_owner = false;
    bool can_kick = false; // the account may remove this member
};

// What VK said about the members of one chat.
struct ChatMembership {
    enum class State {
        Members,          // every member read
        AccountNotInChat, // VK's 917: the account left the chat or was never in it
        Unread,           // the read failed: nothing is known
    };
    State state = State::Unread;
    QList<ChatMember> members;
    // Why the read failed, for the operator (Unread only).
    QString failure;

    // The member with this id, or none.
    const ChatMember* member(qint64 user_id) const;
};

// By chat id.
using ChatMemberships = QHash<qint64, ChatMembership>;

// Reading the members of group chats through messages.getConversationMembers.
namespace chat_members {

inline constexpr int PAGE_SIZE = 200;

// The members of every chat of chat_ids, a page of PAGE_SIZE per call and up to the caller's
// batch of calls per request; the pages past the first of a large chat go in later requests.
// on_progress gets the chats finished so far and their total after each request. A chat
// whose read fails is Unread with the reason; a transport failure leaves every chat not yet
// read Unread. Throws VkCallsStopped on a stop, and the VkApiError of an authorization error,
// which ends every read of the token.
ChatMemberships read(VkBatchCaller& caller, const QList<qint64>& chat_ids,
                     const std::function<void(int finished, int total)>& on_progress = {});

} // namespace chat_members

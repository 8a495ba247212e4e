#pragma once

#include "chat_members.h"
#include "vk_batch.h"

#include <QList>
#include <QString>
#include <functional>

// The membership a command's plan needs, read as cheaply as VK allows: who of the users is in
// which chat for every chat at once (messages.getChat, many chats a call), then the members'
// rights (messages.getConversationMembers) only in the chats where removing or making
// administrator meets one of the users.
namespace membership_check {

// By chat id. A chat where none of the users is a member reads as Members with no members;
// where some are, it lists them (with the whole chat for "remove" and "admin"). on_progress
// gets the chats done so far and their total. Throws VkCallsStopped on a stop, and the
// VkApiError of an authorization error.
ChatMemberships read(VkBatchCaller& caller, const QString& action_type,
                     const QList<qint64>& chat_ids, const QList<qint64>& user_ids,
                     const std::function<void(int done, int total)>& on_progress = {});

} // namespace membership_check

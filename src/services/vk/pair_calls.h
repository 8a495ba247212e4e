#pragma once

#include "vk_batch.h"

#include <QString>
#include <optional>

// What VK is asked to carry out one pair of a run, and the peer ids of group chats.

// A group chat's peer id is this plus its chat id.
inline constexpr qint64 CHAT_PEER_BASE = 2000000000;

// VK's peer id of a group chat; none for an id that names no chat (absent is 0).
std::optional<qint64> chat_peer_id(qint64 chat_id);

// The call for one pair: "remove" and "add" (visible_messages: the invited user sees the last
// 250 messages) by chat id, "admin" by the chat's peer id; none for another action, or for
// "admin" in a chat id that gives no peer id.
std::optional<VkCall> pair_call(const QString& action_type, qint64 chat_id, qint64 user_id,
                                bool visible_messages);

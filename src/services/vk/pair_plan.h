#pragma once

#include "chat_members.h"
#include "chat_record.h"
#include "pair_outcome.h"
#include "user_names.h"

#include <QList>
#include <QString>

// Which pairs of a command can change something, from the chats' membership and the
// account's rights read just before it.
struct PairPlan {
    PairOutcomes to_send; // in run order
    // In run order, each with its UnsentNote: skipped when it would change nothing, failed
    // when VK said before the run that the account may not do it.
    PairOutcomes not_sent;
    // Chats whose membership could not be read: their pairs are sent unchecked.
    QList<ChatRecord> unread_chats;
    // Chats where some pair is not sent because the account lacks the right.
    QList<ChatRecord> chats_without_right;
    // For each user, in order: the chats they are a member of, of those read.
    QList<int> member_chats;
};

namespace pair_plan {

// The plan of action_type ("remove", "add" or "admin") over every chat with every user,
// chat by chat. Removing sends a member the account can kick; inviting, a user who is not a
// member where the account may invite; making administrator, a member who is not one yet
// where the account may promote. A chat missing from memberships counts as unread.
PairPlan plan(const QString& action_type, const QList<ChatRecord>& chats, const UserInfos& users,
              const ChatMemberships& memberships);

// QUILLMAR_VK_PREVIEW: "0" sends every pair unchecked; anything else, or nothing, checks.
bool configured_preview();

} // namespace pair_plan

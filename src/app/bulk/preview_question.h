#pragma once

#include "message_boxes.h"
#include "pair_plan.h"
#include "user_names.h"

#include <QString>

// The question before a run whose pairs were checked against VK first: each user with the
// ticked chats they are in, then how many actions are sent, how many pairs are skipped and
// why, where the account lacks the right and where the check failed.
namespace preview_question {

// When the plan sends nothing, the text says so and asks nothing.
BoxMessage text(const QString& action_type, const UserInfos& users, int chat_count,
                const PairPlan& plan);

} // namespace preview_question

#pragma once

#include "chat_record.h"
#include "pair_outcome.h"
#include "pair_verdict.h"
#include "user_names.h"

#include <QList>

// The pairs of a run as the results window and the report need them: every planned pair,
// tried or not, in run order.
namespace run_pairs {

// Every chat with every user, chat by chat in the order the worker takes them; none tried.
PairOutcomes planned(const QList<ChatRecord>& chats, const UserInfos& users);

// planned with each pair the run reported put in its place (by chat and user id); the pairs
// it never reported stay untried.
PairOutcomes with_reported(PairOutcomes planned, const PairOutcomes& reported);

// How many of the pairs of a run of action_type ended each way.
PairCounts counts(const QString& action_type, const PairOutcomes& pairs);

// The pairs whose result is unknown: VK may have carried them out.
PairOutcomes unknown_of(const PairOutcomes& pairs);

// The distinct chats and users of pairs, in the order they first come.
QList<ChatRecord> chats_of(const PairOutcomes& pairs);
UserInfos users_of(const PairOutcomes& pairs);

} // namespace run_pairs

#pragma once

#include "pair_outcome.h"
#include "vk_batch.h"

#include <QString>

// Pairs whose result was unknown (a request lost on its way back), checked against VK's
// membership now: a removal is done when the user is no longer in the chat, an invitation
// when they are, making administrator when they are an administrator there.
namespace reconciliation {

// The pairs of `unknown` whose chats could be read, each with its Reconciled; the others are
// left out. Reads only (many chats a call, the members' rights where "admin" needs them).
// Throws VkCallsStopped on a stop, and the VkApiError of an authorization error.
PairOutcomes check(VkBatchCaller& caller, const QString& action_type, const PairOutcomes& unknown);

// "Сверка с VK: …" for the report: what VK says now of one checked pair.
QString report_line(const PairOutcome& pair);

} // namespace reconciliation

#pragma once

#include "profile_link.h"
#include "vk_batch.h"
#include "vk_service.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <utility>

// A link that could not be resolved, and why: an error raised while it was handled, or,
// without one, the reason the link names no user (refused before VK, or not a user's page)
// in Russian for the operator.
struct FailedLink {
    QString link;
    std::exception_ptr error;
    QString reason;
};

struct ResolvedUsers {
    QList<qint64> user_ids;
    QList<FailedLink> failed;
};

// One page of the conversation listing as it arrives.
struct ConversationPage {
    QJsonArray items;       // conversations not seen on an earlier page, in the order received
    qsizetype received = 0; // distinct conversations so far, these included
    qsizetype total = -1;   // the count of the first answer; -1 when it gave none
};
using ConversationPageHandler = std::function<void(const ConversationPage& page)>;

// Every conversation of the account, page by page, through a batch caller: up to 25 pages a
// request, each answer cut down on VK's side to what the chat records use (count, next_from,
// and per item conversation's peer and chat_settings' title, owner_id, admin_ids,
// acl.can_invite and acl.can_promote_users); the items it hands on hold only those fields. A
// conversation that arrives again (the list is sorted by the latest message, so a chat with new
// activity moves between pages) is dropped; when fewer distinct conversations arrived than the
// first answer counted, the first page is fetched once more for those that moved to the top.
// Throws what the caller throws, and BadResponseError for an answer without count or items.
void load_chat_conversations(VkBatchCaller& caller, const ConversationPageHandler& on_page);

// One link handled: its user id, or why it has none (see FailedLink).
struct LinkOutcome {
    QString link;
    std::optional<qint64> user_id;
    std::exception_ptr error;
    QString reason;
};

// Resolves the first links of `links` with one call_some of the caller (up to its batch of
// names): their outcomes in link order, at least one for a list that is not empty. A failure
// of the request is the outcome of every link asked in it. Throws only VkCallsStopped.
QList<LinkOutcome> resolve_some_links(VkBatchCaller& caller, const QStringList& links);

#include "chat_members.h"

#include "errors.h"
#include "failure_text.h"
#include "pair_calls.h"

#include <QJsonArray>
#include <QSet>

namespace {

constexpr int ACCOUNT_NOT_IN_CHAT = 917;

struct PageRequest {
    qint64 chat_id = 0;
    qint64 offset = 0;
};

VkCall page_call(const PageRequest& page) {
    return {QStringLiteral("messages.getConversationMembers"),
            {{QStringLiteral("peer_id"), QString::number(CHAT_PEER_BASE + page.chat_id)},
             {QStringLiteral("offset"), QString::number(page.offset)},
             {QStringLiteral("count"), QString::number(chat_members::PAGE_SIZE)}},
            {QStringLiteral("count"), QStringLiteral("items@.member_id"),
             QStringLiteral("items@.is_admin"), QStringLiteral("items@.is_owner"),
             QStringLiteral("items@.can_kick")}};
}

// One chat while its pages come in.
struct ChatRead {
    ChatMembership membership;
    QSet<qint64> seen; // a member who moved between two pages is listed once
    int pages_waiting = 1;
    bool done = false;
};

// Adds one selected page to the chat; false for an answer of the wrong shape. The first page
// says how many more there are.
bool take_page(ChatRead& read, const PageRequest& page, const QJsonValue& selected,
               QList<PageRequest>& more) {
    const QJsonArray fields = selected.toArray();
    if (!fields.at(0).isDouble() || !fields.at(1).isArray())
        return false;
    const QJsonArray ids = fields.at(1).toArray();
    for (qsizetype index = 0; index < ids.size(); ++index) {
        const auto flag = [&](qsizetype field) {
            const QJsonValue value = fields.at(field).toArray().at(index);
            return value.isBool() ? value.toBool() : value.toInt() != 0;
        };
        const qint64 id = ids.at(index).toInteger();
        if (read.seen.contains(id))
            continue;
        read.seen.insert(id);
        read.membership.members.append({id, flag(2), flag(3), flag(4)});
    }
    const qint64 count = fields.at(0).toInteger();
    if (page.offset == 0) {
        for (qint64 offset = chat_members::PAGE_SIZE; offset < count;
             offset += chat_members::PAGE_SIZE) {
            more.append({page.chat_id, offset});
            ++read.pages_waiting;
        }
    }
    return true;
}

} // namespace

const ChatMember* ChatMembership::member(qint64 user_id) const {
    for (const ChatMember& entry : members) {
        if (entry.member_id == user_id)
            return &entry;
    }
    return nullptr;
}

namespace chat_members {

ChatMemberships read(VkBatchCaller& caller, const QList<qint64>& chat_ids,
                     const std::function<void(int finished, int total)>& on_progress) {
    QHash<qint64, ChatRead> reads;
    QList<PageRequest> waiting;
    for (const qint64 id : chat_ids) {
        if (reads.contains(id))
            continue;
        reads.insert(id, {});
        waiting.append({id, 0});
    }
    int finished = 0;
    const auto finish = [&](ChatRead& read, ChatMembership::State state, const QString& why) {
        if (read.done)
            return;
        read.done = true;
        read.membership.state = state;
        read.membership.failure = why;
        if (state != ChatMembership::State::Members)
            read.membership.members.clear();
        ++finished;
    };

    while (!waiting.isEmpty()) {
        QList<VkCall> calls;
        for (qsizetype index = 0; index < waiting.size() && index < VkBatchCaller::MAX_CALLS;
             ++index)
            calls.append(page_call(waiting.at(index)));
        QList<VkCallOutcome> outcomes;
        try {
            outcomes = caller.call_some(calls);
        } catch (const VkCallsStopped&) {
            throw;
        } catch (const std::exception& error) {
            // No answer at all: the rest would fare no better now.
            for (const PageRequest& page : std::as_const(waiting))
                finish(reads[page.chat_id], ChatMembership::State::Unread, vk_failure_text(error));
            break;
        }
        QList<PageRequest> more;
        for (qsizetype index = 0; index < outcomes.size(); ++index) {
            const PageRequest& page = waiting.at(index);
            ChatRead& read = reads[page.chat_id];
            if (read.done)
                continue; // an earlier page of it failed
            const VkCallOutcome& outcome = outcomes.at(index);
            if (outcome.error) {
                if (VkService::is_auth_error(*outcome.error))
                    throw *outcome.error;
                if (VkService::vk_error_code(*outcome.error) == ACCOUNT_NOT_IN_CHAT)
                    finish(read, ChatMembership::State::AccountNotInChat, {});
                else
                    finish(read, ChatMembership::State::Unread,
                           VkService::format_error(*outcome.error));
                continue;
            }
            if (!take_page(read, page, outcome.response, more)) {
                finish(read, ChatMembership::State::Unread,
                       QStringLiteral("ответ VK неверного вида"));
                continue;
            }
            if (--read.pages_waiting == 0)
                finish(read, ChatMembership::State::Members, {});
        }
        // The later pages of a large chat go first, so that it is done soon.
        waiting = more + waiting.mid(outcomes.size());
        if (on_progress)
            on_progress(finished, int(reads.size()));
    }

    ChatMemberships memberships;
    for (auto it = reads.cbegin(); it != reads.cend(); ++it)
        memberships.insert(it.key(), it->membership);
    return memberships;
}

} // namespace chat_members

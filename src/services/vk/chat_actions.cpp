#include "chat_actions.h"

#include "errors.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <optional>

namespace {

const QString GET_CONVERSATIONS = QStringLiteral("messages.getConversations");
const QString RESOLVE_SCREEN_NAME = QStringLiteral("utils.resolveScreenName");
constexpr int CONVERSATIONS_PAGE_SIZE = 200;

VkParams first_page_params() {
    return {{QStringLiteral("count"), QString::number(CONVERSATIONS_PAGE_SIZE)},
            {QStringLiteral("filter"), QStringLiteral("all")}};
}

// The conversations of a listing seen so far, told apart by peer type and local id.
class SeenConversations {
public:
    // False when the item's peer was seen before; an item without a peer always counts.
    bool insert(const QJsonValue& item) {
        const QJsonObject peer = item.toObject()
                                     .value(QLatin1String("conversation"))
                                     .toObject()
                                     .value(QLatin1String("peer"))
                                     .toObject();
        QJsonValue id = peer.value(QLatin1String("local_id"));
        if (!id.isDouble())
            id = peer.value(QLatin1String("id"));
        if (id.isDouble()) {
            QSet<qint64>& ids = m_ids_by_type[peer.value(QLatin1String("type")).toString()];
            if (ids.contains(id.toInteger()))
                return false;
            ids.insert(id.toInteger());
        }
        ++m_size;
        return true;
    }
    qsizetype size() const { return m_size; }

private:
    QHash<QString, QSet<qint64>> m_ids_by_type;
    qsizetype m_size = 0;
};

// What utils.resolveScreenName answered: a user's id, or why the name is not a user's (an
// empty answer: the name is free).
struct NameAnswer {
    std::optional<qint64> user_id;
    QString reason;
};

NameAnswer user_of(const QJsonValue& answer) {
    const QJsonObject resolved = answer.toObject();
    const QString type = resolved.value(QLatin1String("type")).toString();
    if (type.isEmpty())
        return {std::nullopt, QStringLiteral("такой страницы нет")};
    if (type == QLatin1String("group") || type == QLatin1String("page") ||
        type == QLatin1String("event"))
        return {std::nullopt, QStringLiteral("это сообщество, а не пользователь")};
    if (type != QLatin1String("user"))
        return {std::nullopt, QStringLiteral("это приложение, а не пользователь")};
    const QJsonValue object_id = resolved.value(QLatin1String("object_id"));
    if (!object_id.isDouble())
        throw BadResponseError("utils.resolveScreenName gave a user without an id");
    return {object_id.toInteger(), {}};
}

} // namespace

namespace {

// One page of the listing as the batch caller brings it.
struct SlimPage {
    qsizetype count = -1;
    QString next_from;
    QJsonArray items;
};

// The chat_settings members a chat record keeps, in the order slim_page_call selects them.
const QStringList SLIM_SETTINGS{QStringLiteral("title"), QStringLiteral("owner_id"),
                                QStringLiteral("admin_ids")};
const QStringList SLIM_ACL{QStringLiteral("can_invite"), QStringLiteral("can_promote_users")};
constexpr qsizetype SLIM_FIRST_SETTING = 3; // after count, next_from and the peers

VkCall slim_page_call(const VkParams& params) {
    QStringList select{QStringLiteral("count"), QStringLiteral("next_from"),
                       QStringLiteral("items@.conversation@.peer")};
    for (const QString& name : SLIM_SETTINGS)
        select.append(QStringLiteral("items@.conversation@.chat_settings@.") + name);
    for (const QString& name : SLIM_ACL)
        select.append(QStringLiteral("items@.conversation@.chat_settings@.acl@.") + name);
    return {GET_CONVERSATIONS, params, select};
}

// Conversation items rebuilt from the selected fields; none when the fields and peers do not
// pair up (an execute that selects otherwise than expected). Throws BadResponseError for an
// answer without count or items.
std::optional<SlimPage> slim_page(const QJsonValue& selected) {
    const QJsonArray fields = selected.toArray();
    if (!fields.at(0).isDouble() || !fields.at(2).isArray())
        throw BadResponseError("messages.getConversations answered without count or items");
    const QJsonArray peers = fields.at(2).toArray();
    const qsizetype field_count = SLIM_SETTINGS.size() + SLIM_ACL.size();
    for (qsizetype field = 0; field < field_count; ++field) {
        if (fields.at(SLIM_FIRST_SETTING + field).toArray().size() != peers.size())
            return std::nullopt;
    }
    const auto value_of = [&](qsizetype field, qsizetype index) {
        return fields.at(SLIM_FIRST_SETTING + field).toArray().at(index);
    };
    SlimPage page{qsizetype(fields.at(0).toDouble()), fields.at(1).toString(), {}};
    for (qsizetype index = 0; index < peers.size(); ++index) {
        QJsonObject conversation{{QStringLiteral("peer"), peers.at(index)}};
        if (value_of(0, index).isString()) {
            QJsonObject settings;
            for (qsizetype field = 0; field < SLIM_SETTINGS.size(); ++field) {
                if (!value_of(field, index).isNull())
                    settings.insert(SLIM_SETTINGS.at(field), value_of(field, index));
            }
            QJsonObject acl;
            for (qsizetype field = 0; field < SLIM_ACL.size(); ++field) {
                const QJsonValue right = value_of(SLIM_SETTINGS.size() + field, index);
                if (right.isBool())
                    acl.insert(SLIM_ACL.at(field), right);
            }
            if (!acl.isEmpty())
                settings.insert(QStringLiteral("acl"), acl);
            conversation.insert(QStringLiteral("chat_settings"), settings);
        }
        page.items.append(QJsonObject{{QStringLiteral("conversation"), conversation}});
    }
    return page;
}

// The pages of the first of `calls` that the caller runs in one go.
QList<SlimPage> fetch_slim_pages(VkBatchCaller& caller, const QList<VkCall>& calls) {
    const QList<VkCallOutcome> outcomes = caller.call_some(calls);
    QList<SlimPage> pages;
    for (const VkCallOutcome& outcome : outcomes) {
        if (outcome.error)
            throw *outcome.error;
        const std::optional<SlimPage> page = slim_page(outcome.response);
        if (page) {
            pages.append(*page);
            continue;
        }
        if (!caller.batching())
            throw BadResponseError("messages.getConversations answered titles and peers apart");
        caller.give_up_batching(QStringLiteral("ответ неверного вида"));
        return fetch_slim_pages(caller, calls);
    }
    return pages;
}

VkParams params_with(const QString& key, const QString& value) {
    VkParams params = first_page_params();
    params.append({key, value});
    return params;
}

} // namespace

void load_chat_conversations(VkBatchCaller& caller, const ConversationPageHandler& on_page) {
    SeenConversations seen;
    qsizetype fetched = 0; // items received, repeats included: the next offset
    qsizetype total = -1;
    const auto take_page = [&](const QJsonArray& page) {
        ConversationPage fresh;
        for (const QJsonValue& item : page) {
            if (seen.insert(item))
                fresh.items.append(item);
        }
        fresh.received = seen.size();
        fresh.total = total;
        on_page(fresh);
    };

    const auto first_page = [&] {
        return fetch_slim_pages(caller, {slim_page_call(first_page_params())}).first();
    };
    SlimPage page = first_page();
    total = page.count;
    if (page.items.isEmpty())
        return;
    fetched += page.items.size();
    take_page(page.items);

    // A cursor is followed page by page, as it comes; without one, pages go by offset, many
    // to a request.
    QSet<QString> sent_cursors;
    while (!page.next_from.isEmpty() && !sent_cursors.contains(page.next_from)) {
        sent_cursors.insert(page.next_from);
        page =
            fetch_slim_pages(
                caller, {slim_page_call(params_with(QStringLiteral("start_from"), page.next_from))})
                .first();
        if (page.items.isEmpty())
            break;
        fetched += page.items.size();
        take_page(page.items);
    }
    bool list_ended = !sent_cursors.isEmpty();
    while (!list_ended && fetched < total) {
        QList<VkCall> calls;
        for (qsizetype offset = fetched; offset < total && calls.size() < VkBatchCaller::MAX_CALLS;
             offset += CONVERSATIONS_PAGE_SIZE)
            calls.append(
                slim_page_call(params_with(QStringLiteral("offset"), QString::number(offset))));
        for (const SlimPage& next : fetch_slim_pages(caller, calls)) {
            if ((list_ended = next.items.isEmpty()))
                break;
            fetched += next.items.size();
            take_page(next.items);
        }
    }

    // A conversation that moved to the top while later pages were read was never seen.
    if (total > seen.size())
        take_page(first_page().items);
}

QList<LinkOutcome> resolve_some_links(VkBatchCaller& caller, const QStringList& links) {
    QList<LinkOutcome> handled;
    QList<VkCall> calls;
    QList<qsizetype> asked; // the index in `handled` of each call's link
    for (const QString& link : links) {
        if (calls.size() == VkBatchCaller::MAX_CALLS)
            break;
        handled.append({link, std::nullopt, nullptr, link_refusal(link)});
        if (!handled.last().reason.isEmpty())
            continue;
        asked.append(handled.size() - 1);
        calls.append({RESOLVE_SCREEN_NAME,
                      {{QStringLiteral("screen_name"), screen_name_from_link(link)}},
                      {}});
    }
    if (calls.isEmpty())
        return handled;

    QList<VkCallOutcome> outcomes;
    try {
        outcomes = caller.call_some(calls);
    } catch (const VkCallsStopped&) {
        throw;
    } catch (...) {
        // The request held every call when batching, else the first alone.
        const qsizetype in_request = caller.batching() ? asked.size() : 1;
        for (qsizetype call = 0; call < in_request; ++call)
            handled[asked.at(call)].error = std::current_exception();
        return handled.mid(0, asked.at(in_request - 1) + 1);
    }
    for (qsizetype call = 0; call < outcomes.size(); ++call) {
        LinkOutcome& outcome = handled[asked.at(call)];
        try {
            if (outcomes.at(call).error)
                throw *outcomes.at(call).error;
            const NameAnswer answer = user_of(outcomes.at(call).response);
            outcome.user_id = answer.user_id;
            outcome.reason = answer.reason;
        } catch (...) {
            outcome.error = std::current_exception();
        }
    }
    // Links after the last call answered wait for the next request.
    return handled.mid(0, asked.at(outcomes.size() - 1) + 1);
}

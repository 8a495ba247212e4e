#include "vk_methods.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <functional>
#include <optional>

namespace vk_sandbox {

namespace {

constexpr qint64 MAX_CONVERSATIONS_PER_PAGE = 200;
constexpr qint64 DEFAULT_CONVERSATIONS_PER_PAGE = 20;
constexpr qint64 MAX_VISIBLE_MESSAGES = 1000;
constexpr qint64 FIRST_MESSAGE_DATE = 1717000000;
constexpr qsizetype MAX_USER_IDS = 1000;
constexpr qint64 MAX_MEMBERS_PER_PAGE = 200;
constexpr qint64 DEFAULT_MEMBERS_PER_PAGE = 20;
constexpr qsizetype MAX_CHAT_IDS = 100;

VkAnswer missing_or_invalid(const QString& what) {
    return VkAnswer::error(
        100, QStringLiteral("One of the parameters specified was missing or invalid: ") + what);
}

VkAnswer undefined(const QString& name) {
    return missing_or_invalid(name + QStringLiteral(" is undefined"));
}

VkAnswer invalid(const QString& name) {
    return missing_or_invalid(name + QStringLiteral(" is invalid"));
}

VkAnswer invalid_user_id() {
    return VkAnswer::error(113, QStringLiteral("Invalid user id"));
}

VkAnswer not_admin() {
    return VkAnswer::error(925, QStringLiteral("You are not admin of this chat"));
}

VkAnswer not_in_chat() {
    return VkAnswer::error(935, QStringLiteral("User not found in chat"));
}

VkAnswer no_access_to_chat() {
    return VkAnswer::error(917, QStringLiteral("You don't have access to this chat"));
}

// Whether the account may remove this member, as VK's can_kick says: an admin may remove
// plain members, the owner admins too; nobody removes the owner.
bool can_kick(const Chat& chat, qint64 member_id) {
    if (chat.account_left || !chat.account_is_admin || member_id == chat.owner_id ||
        member_id == ACCOUNT_USER_ID)
        return false;
    return chat.owner_id == ACCOUNT_USER_ID || !chat.admins.contains(member_id);
}

bool can_invite(const Chat& chat) {
    return !chat.account_left && (chat.account_is_admin || chat.members_may_invite);
}

bool can_promote(const Chat& chat) {
    return !chat.account_left && chat.account_is_admin;
}

std::optional<qint64> integer(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// An optional integer parameter: the fallback when it is absent or empty, nothing when it is
// given but not an integer.
std::optional<qint64> integer_or(const Params& params, const QString& name, qint64 fallback) {
    const QString text = params.value(name);
    return text.isEmpty() ? std::optional<qint64>(fallback) : integer(text);
}

// "id42" with prefix "id" gives 42; anything else gives nothing.
std::optional<qint64> numbered_name(const QString& name, const QString& prefix) {
    if (!name.startsWith(prefix, Qt::CaseInsensitive) || name.size() == prefix.size())
        return std::nullopt;
    const QString digits = name.mid(prefix.size());
    const bool all_digits =
        std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit(); });
    return all_digits ? integer(digits) : std::nullopt;
}

QJsonArray id_array(const QList<qint64>& ids) {
    QJsonArray array;
    for (qint64 id : ids)
        array.append(id);
    return array;
}

QJsonObject chat_settings(const Chat& chat) {
    const bool admin = chat.account_is_admin && !chat.account_left;
    const QJsonObject acl{
        {QStringLiteral("can_invite"), can_invite(chat)},
        {QStringLiteral("can_change_info"), admin},
        {QStringLiteral("can_change_pin"), admin},
        {QStringLiteral("can_promote_users"), can_promote(chat)},
        {QStringLiteral("can_see_invite_link"), admin},
        {QStringLiteral("can_moderate"), admin},
    };
    return {
        {QStringLiteral("title"), chat.title},
        {QStringLiteral("owner_id"), chat.owner_id},
        {QStringLiteral("state"),
         chat.account_left ? QStringLiteral("left") : QStringLiteral("in")},
        {QStringLiteral("acl"), acl},
        {QStringLiteral("members_count"), chat.members.size()},
        {QStringLiteral("admin_ids"), id_array(chat.admins)},
    };
}

// The message shown under a conversation: made up, but the same on every run.
QJsonObject last_message(qint64 peer_id, qint64 from_id, qsizetype index) {
    static const QStringList texts{
        QStringLiteral("Доброе утро! План на сегодня в закрепе."),
        QStringLiteral("Принято, спасибо."),
        QStringLiteral("Поставка придёт к обеду."),
        QStringLiteral("Кто сегодня на смене?"),
        QStringLiteral("Отчёт отправил на почту."),
    };
    return {
        {QStringLiteral("id"), 1000 + index},
        {QStringLiteral("date"), FIRST_MESSAGE_DATE - index * 5400},
        {QStringLiteral("from_id"), from_id},
        {QStringLiteral("peer_id"), peer_id},
        {QStringLiteral("text"), texts.at(index % texts.size())},
        {QStringLiteral("out"), from_id == ACCOUNT_USER_ID ? 1 : 0},
    };
}

QJsonObject conversation_item(const Account& account, const Conversation& entry, qsizetype index) {
    QJsonObject conversation;
    qint64 peer_id = entry.id;
    qint64 from_id = entry.id;
    QString type = QStringLiteral("user");
    if (entry.kind == Conversation::Kind::Chat) {
        peer_id = CHAT_PEER_BASE + entry.id;
        type = QStringLiteral("chat");
        from_id = ACCOUNT_USER_ID;
        if (const Chat* chat = account.find_chat(entry.id)) {
            conversation.insert(QStringLiteral("chat_settings"), chat_settings(*chat));
            if (chat->owner_id != 0)
                from_id = chat->owner_id;
        }
    } else if (entry.kind == Conversation::Kind::Group) {
        peer_id = -entry.id;
        from_id = -entry.id;
        type = QStringLiteral("group");
    }
    conversation.insert(QStringLiteral("peer"), QJsonObject{
                                                    {QStringLiteral("id"), peer_id},
                                                    {QStringLiteral("type"), type},
                                                    {QStringLiteral("local_id"), entry.id},
                                                });
    conversation.insert(QStringLiteral("last_message_id"), 1000 + index);
    conversation.insert(QStringLiteral("can_write"),
                        QJsonObject{{QStringLiteral("allowed"), true}});
    return {
        {QStringLiteral("conversation"), conversation},
        {QStringLiteral("last_message"), last_message(peer_id, from_id, index)},
    };
}

VkAnswer get_conversations(Account& account, const Params& params) {
    const auto offset = integer_or(params, QStringLiteral("offset"), 0);
    if (!offset || *offset < 0)
        return invalid(QStringLiteral("offset"));
    const auto count = integer_or(params, QStringLiteral("count"), DEFAULT_CONVERSATIONS_PER_PAGE);
    if (!count || *count < 0 || *count > MAX_CONVERSATIONS_PER_PAGE)
        return invalid(QStringLiteral("count"));
    static const QStringList filters{QStringLiteral("all"), QStringLiteral("unread"),
                                     QStringLiteral("important"), QStringLiteral("unanswered")};
    const QString filter = params.value(QStringLiteral("filter"), QStringLiteral("all"));
    if (!filters.contains(filter))
        return invalid(QStringLiteral("filter"));

    // The sandbox keeps no unread or important marks, so only "all" lists anything.
    const QList<Conversation> listed =
        filter == QLatin1String("all") ? account.conversations() : QList<Conversation>{};
    QJsonArray items;
    for (qsizetype i = *offset; i < listed.size() && i - *offset < *count; ++i)
        items.append(conversation_item(account, listed.at(i), i));
    return VkAnswer::ok(QJsonObject{
        {QStringLiteral("count"), listed.size()},
        {QStringLiteral("items"), items},
    });
}

QJsonObject resolved(const QString& type, qint64 id) {
    return {{QStringLiteral("type"), type}, {QStringLiteral("object_id"), id}};
}

VkAnswer resolve_screen_name(Account& account, const Params& params) {
    const QString name = params.value(QStringLiteral("screen_name"));
    if (name.isEmpty())
        return undefined(QStringLiteral("screen_name"));
    const QString user_type = QStringLiteral("user");
    const QString group_type = QStringLiteral("group");
    if (const User* user = account.find_user_by_screen_name(name))
        return VkAnswer::ok(resolved(user_type, user->id));
    if (const Group* group = account.find_group_by_screen_name(name))
        return VkAnswer::ok(resolved(group_type, group->id));
    if (const auto id = numbered_name(name, QStringLiteral("id")); id && account.find_user(*id))
        return VkAnswer::ok(resolved(user_type, *id));
    for (const QString& prefix : {QStringLiteral("club"), QStringLiteral("public")}) {
        if (const auto id = numbered_name(name, prefix); id && account.find_group(*id))
            return VkAnswer::ok(resolved(group_type, *id));
    }
    return VkAnswer::ok(QJsonArray{});
}

VkAnswer get_users(Account& account, const Params& params) {
    QStringList ids = params.value(QStringLiteral("user_ids")).split(QLatin1Char(','));
    ids.removeAll(QString());
    if (ids.isEmpty()) // without ids VK answers with the signed-in user
        ids.append(QString::number(ACCOUNT_USER_ID));
    if (ids.size() > MAX_USER_IDS)
        return missing_or_invalid(QStringLiteral("user_ids is too long"));
    QJsonArray users;
    for (const QString& text : std::as_const(ids)) {
        const auto id = integer(text);
        if (!id)
            return invalid_user_id();
        if (const User* user = account.find_user(*id)) {
            users.append(QJsonObject{
                {QStringLiteral("id"), user->id},
                {QStringLiteral("first_name"), user->first_name},
                {QStringLiteral("last_name"), user->last_name},
                {QStringLiteral("can_access_closed"), true},
                {QStringLiteral("is_closed"), false},
            });
        }
    }
    if (users.isEmpty())
        return invalid_user_id();
    return VkAnswer::ok(users);
}

VkAnswer remove_chat_user(Account& account, const Params& params) {
    Chat* chat = nullptr;
    if (const auto chat_id = integer(params.value(QStringLiteral("chat_id"))))
        chat = account.find_chat(*chat_id);
    if (!chat)
        return undefined(QStringLiteral("chat_id"));
    const auto member_id = integer(params.value(QStringLiteral("member_id")));
    if (!member_id)
        return undefined(QStringLiteral("member_id"));
    if (chat->account_left)
        return no_access_to_chat();
    if (!chat->account_is_admin)
        return not_admin();
    if (!chat->members.contains(*member_id))
        return not_in_chat();
    if (!can_kick(*chat, *member_id))
        return not_admin();
    chat->members.removeAll(*member_id);
    chat->admins.removeAll(*member_id);
    return VkAnswer::ok(1);
}

VkAnswer add_chat_user(Account& account, const Params& params) {
    Chat* chat = nullptr;
    if (const auto chat_id = integer(params.value(QStringLiteral("chat_id"))))
        chat = account.find_chat(*chat_id);
    if (!chat)
        return undefined(QStringLiteral("chat_id"));
    const auto user_id = integer(params.value(QStringLiteral("user_id")));
    if (!user_id)
        return undefined(QStringLiteral("user_id"));
    const auto visible = integer_or(params, QStringLiteral("visible_messages_count"), 0);
    if (!visible || *visible < 0 || *visible > MAX_VISIBLE_MESSAGES)
        return invalid(QStringLiteral("visible_messages_count"));
    if (chat->account_left)
        return no_access_to_chat();
    if (!can_invite(*chat))
        return not_admin();
    if (!account.find_user(*user_id))
        return invalid_user_id();
    if (chat->members.contains(*user_id))
        return VkAnswer::error(15, QStringLiteral("Access denied: user already in chat"));
    chat->members.append(*user_id);
    return VkAnswer::ok(1);
}

VkAnswer set_member_role(Account& account, const Params& params) {
    Chat* chat = nullptr;
    if (const auto peer_id = integer(params.value(QStringLiteral("peer_id")));
        peer_id && *peer_id > CHAT_PEER_BASE)
        chat = account.find_chat(*peer_id - CHAT_PEER_BASE);
    if (!chat)
        return invalid(QStringLiteral("peer_id"));
    const auto member_id = integer(params.value(QStringLiteral("member_id")));
    if (!member_id)
        return undefined(QStringLiteral("member_id"));
    const QString role = params.value(QStringLiteral("role"));
    const bool to_admin = role == QLatin1String("admin");
    if (!to_admin && role != QLatin1String("member"))
        return invalid(QStringLiteral("role"));
    if (chat->account_left)
        return no_access_to_chat();
    if (!can_promote(*chat))
        return not_admin();
    if (!chat->members.contains(*member_id))
        return not_in_chat();
    chat->admins.removeAll(*member_id);
    if (to_admin)
        chat->admins.append(*member_id);
    return VkAnswer::ok(1);
}

// VK lists flags of a member only when they hold.
QJsonObject member_item(const Chat& chat, qint64 member_id) {
    QJsonObject item{{QStringLiteral("member_id"), member_id},
                     {QStringLiteral("invited_by"), chat.owner_id},
                     {QStringLiteral("join_date"), FIRST_MESSAGE_DATE}};
    if (member_id == chat.owner_id)
        item.insert(QStringLiteral("is_owner"), true);
    if (member_id == chat.owner_id || chat.admins.contains(member_id))
        item.insert(QStringLiteral("is_admin"), true);
    if (can_kick(chat, member_id))
        item.insert(QStringLiteral("can_kick"), true);
    return item;
}

QJsonObject profile_of(const User& user) {
    return {{QStringLiteral("id"), user.id},
            {QStringLiteral("first_name"), user.first_name},
            {QStringLiteral("last_name"), user.last_name}};
}

VkAnswer get_conversation_members(Account& account, const Params& params) {
    const auto peer_id = integer(params.value(QStringLiteral("peer_id")));
    if (!peer_id)
        return undefined(QStringLiteral("peer_id"));
    const Chat* chat =
        *peer_id > CHAT_PEER_BASE ? account.find_chat(*peer_id - CHAT_PEER_BASE) : nullptr;
    if (!chat || chat->account_left)
        return no_access_to_chat();
    const auto offset = integer_or(params, QStringLiteral("offset"), 0);
    if (!offset || *offset < 0)
        return invalid(QStringLiteral("offset"));
    const auto count = integer_or(params, QStringLiteral("count"), DEFAULT_MEMBERS_PER_PAGE);
    if (!count || *count < 0 || *count > MAX_MEMBERS_PER_PAGE)
        return invalid(QStringLiteral("count"));
    QJsonArray items;
    QJsonArray profiles;
    for (qsizetype i = *offset; i < chat->members.size() && i - *offset < *count; ++i) {
        const qint64 member_id = chat->members.at(i);
        items.append(member_item(*chat, member_id));
        if (const User* user = account.find_user(member_id))
            profiles.append(profile_of(*user));
    }
    return VkAnswer::ok(QJsonObject{
        {QStringLiteral("count"), chat->members.size()},
        {QStringLiteral("items"), items},
        {QStringLiteral("profiles"), profiles},
        {QStringLiteral("groups"), QJsonArray{}},
    });
}

QJsonObject chat_object(const Chat& chat) {
    QJsonObject object{{QStringLiteral("id"), chat.local_id},
                       {QStringLiteral("type"), QStringLiteral("chat")},
                       {QStringLiteral("title"), chat.title},
                       {QStringLiteral("admin_id"), chat.owner_id},
                       {QStringLiteral("members_count"), chat.members.size()}};
    if (chat.account_left)
        object.insert(QStringLiteral("left"), 1);
    else
        object.insert(QStringLiteral("users"), id_array(chat.members));
    return object;
}

// chat_id answers one chat object, chat_ids an array of those it knows.
VkAnswer get_chat(Account& account, const Params& params) {
    if (params.contains(QStringLiteral("chat_ids"))) {
        const QStringList ids = params.value(QStringLiteral("chat_ids")).split(QLatin1Char(','));
        if (ids.size() > MAX_CHAT_IDS)
            return missing_or_invalid(QStringLiteral("chat_ids is too long"));
        QJsonArray chats;
        for (const QString& text : ids) {
            const auto id = integer(text);
            if (!id)
                return invalid(QStringLiteral("chat_ids"));
            if (const Chat* chat = account.find_chat(*id))
                chats.append(chat_object(*chat));
        }
        return VkAnswer::ok(chats);
    }
    const auto id = integer(params.value(QStringLiteral("chat_id")));
    const Chat* chat = id ? account.find_chat(*id) : nullptr;
    if (!chat)
        return no_access_to_chat();
    return VkAnswer::ok(chat_object(*chat));
}

using Method = std::function<VkAnswer(Account&, const Params&)>;

const QMap<QString, Method>& methods() {
    static const QMap<QString, Method> table{
        {QStringLiteral("messages.getConversations"), get_conversations},
        {QStringLiteral("utils.resolveScreenName"), resolve_screen_name},
        {QStringLiteral("users.get"), get_users},
        {QStringLiteral("messages.removeChatUser"), remove_chat_user},
        {QStringLiteral("messages.addChatUser"), add_chat_user},
        {QStringLiteral("messages.setMemberRole"), set_member_role},
        {QStringLiteral("messages.getConversationMembers"), get_conversation_members},
        {QStringLiteral("messages.getChat"), get_chat},
    };
    return table;
}

} // namespace

VkAnswer VkAnswer::ok(const QJsonValue& response) {
    VkAnswer answer;
    answer.response = response;
    return answer;
}

VkAnswer VkAnswer::error(int code, const QString& message) {
    VkAnswer answer;
    answer.error_code = code;
    answer.error_msg = message;
    return answer;
}

VkAnswer call_method(Account& account, const QString& method, const Params& params) {
    const auto it = methods().constFind(method);
    if (it == methods().cend())
        return VkAnswer::error(3, QStringLiteral("Unknown method passed"));
    return (*it)(account, params);
}

} // namespace vk_sandbox

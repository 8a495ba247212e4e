#include "pair_calls.h"

#include <limits>

std::optional<qint64> chat_peer_id(qint64 chat_id) {
    if (chat_id <= 0 || chat_id > std::numeric_limits<qint64>::max() - CHAT_PEER_BASE)
        return std::nullopt;
    return CHAT_PEER_BASE + chat_id;
}

std::optional<VkCall> pair_call(const QString& action_type, qint64 chat_id, qint64 user_id,
                                bool visible_messages) {
    const QString chat = QString::number(chat_id);
    const QString member = QString::number(user_id);
    if (action_type == QLatin1String("remove"))
        return VkCall{QStringLiteral("messages.removeChatUser"),
                      {{QStringLiteral("chat_id"), chat}, {QStringLiteral("member_id"), member}},
                      {}};
    if (action_type == QLatin1String("add")) {
        VkParams params{{QStringLiteral("chat_id"), chat}, {QStringLiteral("user_id"), member}};
        if (visible_messages)
            params.append({QStringLiteral("visible_messages_count"), QStringLiteral("250")});
        return VkCall{QStringLiteral("messages.addChatUser"), params, {}};
    }
    const std::optional<qint64> peer_id = chat_peer_id(chat_id);
    if (action_type == QLatin1String("admin") && peer_id)
        return VkCall{QStringLiteral("messages.setMemberRole"),
                      {{QStringLiteral("peer_id"), QString::number(*peer_id)},
                       {QStringLiteral("member_id"), member},
                       {QStringLiteral("role"), QStringLiteral("admin")}},
                      {}};
    return std::nullopt;
}

#include "pair_plan.h"

namespace {

const QString CHECKED_BEFORE = QStringLiteral(" (по данным VK перед запуском)");

PairOutcome pair_of(const ChatRecord& chat, qint64 user_id, const QString& name) {
    PairOutcome pair;
    pair.chat_id = chat.id;
    pair.chat_title = chat.title;
    pair.user_id = user_id;
    pair.user_name = name;
    return pair;
}

QString no_right(const QString& action_type) {
    if (action_type == QLatin1String("remove"))
        return QStringLiteral("нет прав исключить этого пользователя") + CHECKED_BEFORE;
    if (action_type == QLatin1String("add"))
        return QStringLiteral("нет прав приглашать в этот чат") + CHECKED_BEFORE;
    return QStringLiteral("нет прав назначать администраторов в этом чате") + CHECKED_BEFORE;
}

// Why the pair is not sent; none when it is. access may rule nothing out (rights unknown).
std::optional<UnsentNote> unsent(const QString& action_type, const ChatAccess& access,
                                 const ChatMember* member) {
    const auto skipped = [](const QString& reason) {
        return UnsentNote{false, reason};
    };
    const auto refused = [&] {
        return UnsentNote{true, no_right(action_type)};
    };
    if (action_type == QLatin1String("remove")) {
        if (!member)
            return skipped(QStringLiteral("не состоит в чате"));
        if (!member->can_kick)
            return refused();
    } else if (action_type == QLatin1String("add")) {
        if (member)
            return skipped(QStringLiteral("уже в чате"));
        if (access.rights_known && !access.can_invite)
            return refused();
    } else if (action_type == QLatin1String("admin")) {
        if (!member)
            return skipped(QStringLiteral("не состоит в чате"));
        if (member->is_admin || member->is_owner)
            return skipped(QStringLiteral("уже администратор"));
        if (access.rights_known && !access.can_promote_users)
            return refused();
    }
    return std::nullopt;
}

} // namespace

namespace pair_plan {

PairPlan plan(const QString& action_type, const QList<ChatRecord>& chats, const UserInfos& users,
              const ChatMemberships& memberships) {
    PairPlan plan;
    plan.member_chats = QList<int>(users.size(), 0);
    for (const ChatRecord& chat : chats) {
        const auto found = memberships.constFind(chat.id);
        const bool read =
            found != memberships.cend() && found->state != ChatMembership::State::Unread;
        if (!read)
            plan.unread_chats.append(chat);
        bool right_missing = false;
        for (qsizetype index = 0; index < users.size(); ++index) {
            const auto& [user_id, name] = users.at(index);
            PairOutcome pair = pair_of(chat, user_id, name);
            if (!read) {
                plan.to_send.append(pair);
                continue;
            }
            const ChatMember* member = found->member(user_id);
            if (member)
                ++plan.member_chats[index];
            if (found->state == ChatMembership::State::AccountNotInChat)
                pair.unsent =
                    UnsentNote{true, QStringLiteral("нет прав: аккаунт не состоит в этом чате") +
                                         CHECKED_BEFORE};
            else
                pair.unsent = unsent(action_type, chat.access, member);
            if (pair.unsent) {
                right_missing = right_missing || pair.unsent->refused;
                plan.not_sent.append(pair);
            } else {
                plan.to_send.append(pair);
            }
        }
        if (right_missing)
            plan.chats_without_right.append(chat);
    }
    return plan;
}

bool configured_preview() {
    return qEnvironmentVariable("QUILLMAR_VK_PREVIEW").trimmed() != QLatin1String("0");
}

} // namespace pair_plan

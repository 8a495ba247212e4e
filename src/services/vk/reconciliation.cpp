#include "reconciliation.h"

#include "membership_check.h"

namespace {

// What VK's membership now says of the pair's change.
Reconciled judged(const QString& action_type, const ChatMember* member) {
    const QString checked = QStringLiteral("по сверке с VK: ");
    if (action_type == QLatin1String("remove"))
        return member ? Reconciled{false, checked + QStringLiteral("всё ещё в чате")}
                      : Reconciled{true, checked + QStringLiteral("не состоит в чате")};
    if (action_type == QLatin1String("add"))
        return member ? Reconciled{true, checked + QStringLiteral("состоит в чате")}
                      : Reconciled{false, checked + QStringLiteral("не в чате")};
    return member && (member->is_admin || member->is_owner)
               ? Reconciled{true, checked + QStringLiteral("администратор")}
               : Reconciled{false, checked + QStringLiteral("не администратор")};
}

} // namespace

namespace reconciliation {

PairOutcomes check(VkBatchCaller& caller, const QString& action_type, const PairOutcomes& unknown) {
    QList<qint64> chat_ids;
    QList<qint64> user_ids;
    for (const PairOutcome& pair : unknown) {
        if (!chat_ids.contains(pair.chat_id))
            chat_ids.append(pair.chat_id);
        if (!user_ids.contains(pair.user_id))
            user_ids.append(pair.user_id);
    }
    // The rights read shows who is an administrator, which only "admin" needs.
    const ChatMemberships now = membership_check::read(
        caller, action_type == QLatin1String("admin") ? action_type : QStringLiteral("add"),
        chat_ids, user_ids);
    PairOutcomes checked;
    for (PairOutcome pair : unknown) {
        const ChatMembership membership = now.value(pair.chat_id);
        if (membership.state != ChatMembership::State::Members)
            continue;
        pair.reconciled = judged(action_type, membership.member(pair.user_id));
        checked.append(pair);
    }
    return checked;
}

QString report_line(const PairOutcome& pair) {
    return QStringLiteral("Сверка с VK: чат %1 «%2», пользователь %3 %4: %5 — %6")
        .arg(pair.chat_id)
        .arg(pair.chat_title)
        .arg(pair.user_id)
        .arg(pair.user_name)
        .arg(pair.reconciled && pair.reconciled->done ? QStringLiteral("выполнено")
                                                      : QStringLiteral("не выполнено"))
        .arg(pair.reconciled ? pair.reconciled->text : QString());
}

} // namespace reconciliation

#include "preview_question.h"

#include "bulk_texts.h"

#include <QMap>

namespace {

// How many titles a line names before it only counts the rest.
constexpr int TITLES_SHOWN = 3;

// "чата" after "из 1", "из 21"; "чатов" after any other count.
QString chats_genitive(int count) {
    return count % 10 == 1 && count % 100 != 11 ? QStringLiteral("чата") : QStringLiteral("чатов");
}

QString titles_of(const QList<ChatRecord>& chats) {
    QStringList titles;
    for (qsizetype index = 0; index < chats.size() && index < TITLES_SHOWN; ++index)
        titles.append(QStringLiteral("«%1»").arg(chats.at(index).title));
    QString text = titles.join(QStringLiteral(", "));
    if (chats.size() > TITLES_SHOWN)
        text += QStringLiteral(" и ещё %1").arg(chats.size() - TITLES_SHOWN);
    return text;
}

// "Пропускается пар: 5 (не состоит в чате: 4, уже администратор: 1)."
QString skipped_line(const PairPlan& plan) {
    QMap<QString, int> by_reason;
    QStringList reasons; // in the order they first come
    int skipped = 0;
    for (const PairOutcome& pair : plan.not_sent) {
        if (pair.unsent->refused)
            continue;
        ++skipped;
        if (!by_reason.contains(pair.unsent->reason))
            reasons.append(pair.unsent->reason);
        ++by_reason[pair.unsent->reason];
    }
    if (skipped == 0)
        return {};
    QStringList parts;
    for (const QString& reason : std::as_const(reasons))
        parts.append(QStringLiteral("%1: %2").arg(reason).arg(by_reason.value(reason)));
    return QStringLiteral("Пропускается пар: %1 (%2).")
        .arg(skipped)
        .arg(parts.join(QStringLiteral(", ")));
}

QString refused_line(const PairPlan& plan) {
    if (plan.chats_without_right.isEmpty())
        return {};
    const auto refused =
        std::count_if(plan.not_sent.cbegin(), plan.not_sent.cend(),
                      [](const PairOutcome& pair) { return pair.unsent->refused; });
    return QStringLiteral("Нет прав в чатах: %1 (пар: %2) — %3.")
        .arg(plan.chats_without_right.size())
        .arg(refused)
        .arg(titles_of(plan.chats_without_right));
}

QString unread_line(const PairPlan& plan) {
    if (plan.unread_chats.isEmpty())
        return {};
    return QStringLiteral("Не удалось проверить состав чатов: %1 — %2; их пары будут отправлены "
                          "без проверки.")
        .arg(plan.unread_chats.size())
        .arg(titles_of(plan.unread_chats));
}

} // namespace

namespace preview_question {

BoxMessage text(const QString& action_type, const UserInfos& users, int chat_count,
                const PairPlan& plan) {
    UserInfos counted;
    for (qsizetype index = 0; index < users.size(); ++index) {
        const int in_chats = plan.member_chats.value(index);
        counted.append({users.at(index).first, QStringLiteral("%1 — в %2 из %3 %4")
                                                   .arg(users.at(index).second)
                                                   .arg(in_chats)
                                                   .arg(chat_count)
                                                   .arg(chats_genitive(chat_count))});
    }
    BoxMessage question;
    if (plan.to_send.isEmpty()) {
        question.text = QStringLiteral("Делать нечего: ни одно действие ничего не изменит.\n\n");
        for (const auto& [user_id, line] : std::as_const(counted))
            question.list.append(QStringLiteral("• ") + line);
    } else {
        question = bulk_texts::confirmation_question(action_type, counted, chat_count);
    }
    QStringList summary{QStringLiteral("Действий: %1.").arg(plan.to_send.size())};
    for (const QString& line : {skipped_line(plan), refused_line(plan), unread_line(plan)}) {
        if (!line.isEmpty())
            summary.append(line);
    }
    question.closing += QStringLiteral("\n\n") + summary.join(QLatin1Char('\n'));
    return question;
}

} // namespace preview_question

#include "bulk_texts.h"

#include "run_pairs.h"

namespace bulk_texts {

QString action_label(const QString& action_type) {
    if (action_type == QLatin1String("remove"))
        return QStringLiteral("исключение");
    if (action_type == QLatin1String("add"))
        return QStringLiteral("приглашение");
    if (action_type == QLatin1String("admin"))
        return QStringLiteral("назначение админов");
    return action_type;
}

QString chat_phrase(const QString& action_type, int chat_count) {
    const int last_digit = chat_count % 10;
    const int last_two = chat_count % 100;
    const bool teen = last_two >= 10 && last_two <= 19;
    const bool removing = action_type == QLatin1String("remove");
    QString phrase;
    if (last_digit == 1 && last_two != 11)
        phrase = removing ? QStringLiteral("выбранного чата") : QStringLiteral("выбранный чат");
    else if (last_digit >= 2 && last_digit <= 4 && !teen)
        phrase = removing ? QStringLiteral("выбранных чатов") : QStringLiteral("выбранных чата");
    else
        phrase = QStringLiteral("выбранных чатов");
    return QString::number(chat_count) + QLatin1Char(' ') + phrase;
}

BoxMessage confirmation_question(const QString& action_type, const UserInfos& user_infos,
                                 int chat_count) {
    QStringList names;
    for (const auto& [user_id, name] : user_infos)
        names.append(QStringLiteral("• ") + name);

    QString first_line;
    QString last_line;
    if (action_type == QLatin1String("admin")) {
        first_line = QStringLiteral(
            "Вы уверены, что хотите назначить АДМИНИСТРАТОРАМИ следующих пользователей:");
        last_line = QStringLiteral("в %1 выбранных чатах?").arg(chat_count);
    } else {
        const bool removing = action_type == QLatin1String("remove");
        first_line =
            QStringLiteral("Вы уверены, что хотите %1 следующих пользователей:")
                .arg(removing ? QStringLiteral("исключить") : QStringLiteral("пригласить"));
        last_line = (removing ? QStringLiteral("из ") : QStringLiteral("в ")) +
                    chat_phrase(action_type, chat_count) + QLatin1Char('?');
    }
    BoxMessage question;
    question.text = first_line + QStringLiteral("\n\n");
    question.list = names;
    question.closing = QStringLiteral("\n\n") + last_line;
    return question;
}

QString sign_out_during_run_note(const QString& action_type, int processed, int total) {
    return QStringLiteral("Сейчас выполняется операция «%1» (%2/%3); она будет остановлена.\n\n")
        .arg(action_label(action_type))
        .arg(processed)
        .arg(total);
}

QString stop_note(int processed, int total) {
    return QStringLiteral("Операция остановлена: выполнено %1 из %2.").arg(processed).arg(total);
}

QString rerun_needs_sign_in(RerunKind kind) {
    return (kind == RerunKind::Failed ? QStringLiteral("Чтобы повторить неудачные действия, ")
                                      : QStringLiteral("Чтобы продолжить операцию, ")) +
           QStringLiteral("войдите в VK: «Авторизоваться через VK».");
}

QString run_end_status(const QString& action_type, RunEnd end, const PairCounts& counts,
                       const QString& error_text) {
    QString how;
    switch (end) {
    case RunEnd::Finished:
        how = QStringLiteral("завершено: ");
        break;
    case RunEnd::Stopped:
        how = QStringLiteral("остановлено: ");
        break;
    case RunEnd::SignedOut:
        how = QStringLiteral("остановлено выходом из VK: ");
        break;
    case RunEnd::Relogin:
        how = QStringLiteral("прервано: нужен повторный вход в VK; ");
        break;
    case RunEnd::Failed:
        how = QStringLiteral("прервано: ") + error_text + QStringLiteral("; ");
        break;
    }
    QString tally = QStringLiteral("выполнено %1, пропущено %2, ошибок %3")
                        .arg(counts.done)
                        .arg(counts.skipped)
                        .arg(counts.failed);
    if (counts.untried > 0)
        tally += QStringLiteral(", не выполнено %1").arg(counts.untried);
    // Concatenated: an error text may hold "%1" of its own.
    return QStringLiteral("Статус: ") + action_label(action_type) + QLatin1Char(' ') + how + tally +
           QLatin1Char('.');
}

BoxMessage rerun_question(const QString& action_type, RerunKind kind, const PairOutcomes& pairs) {
    const QString label = action_label(action_type);
    const QString question =
        kind == RerunKind::Failed
            ? QStringLiteral("Повторить неудачные действия (%1)?").arg(label)
            : QStringLiteral("Продолжить операцию (%1) с невыполненных действий?").arg(label);
    BoxMessage box;
    box.text = question + QStringLiteral("\n\nДействий: %1 (пользователей: %2, чатов: %3).")
                              .arg(pairs.size())
                              .arg(run_pairs::users_of(pairs).size())
                              .arg(run_pairs::chats_of(pairs).size());
    if (const qsizetype unknown = run_pairs::unknown_of(pairs).size(); unknown > 0)
        box.text += QStringLiteral("\nИз них с неизвестным результатом: %1. VK мог уже выполнить "
                                   "их, и они будут отправлены ещё раз; «%2» сначала узнает, что "
                                   "уже сделано.")
                        .arg(unknown)
                        .arg(CHECK_WITH_VK);
    return box;
}

} // namespace bulk_texts

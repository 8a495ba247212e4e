#include "pair_verdict.h"

#include "pair_calls.h"
#include "vk_error_texts.h"
#include "vk_service.h"

namespace {

// VK answers an invitation of a member with 15 and words it; it has no code of its own.
bool says_already_in_chat(const QString& raw_text) {
    const QString text = raw_text.toLower();
    return text.contains(QLatin1String("already in")) || text.contains(QStringLiteral("уже в ")) ||
           text.contains(QStringLiteral("уже состоит"));
}

PairVerdict refused(const QString& action_type, const VkApiError& error) {
    const std::optional<int> code = VkService::vk_error_code(error);
    if (!code)
        return {PairResult::Failed, QStringLiteral("ошибка"), error.raw_text()};
    const bool add = action_type == QLatin1String("add");
    if (*code == 935 && action_type == QLatin1String("remove"))
        return {PairResult::Skipped, vk_error_reason(935), error.raw_text()};
    if (*code == 15 && add && says_already_in_chat(error.raw_text()))
        return {PairResult::Skipped, QStringLiteral("уже в чате"), error.raw_text()};
    return {PairResult::Failed, vk_error_reason(*code), error.raw_text()};
}

QString answer_text(const QJsonValue& answer) {
    if (answer.isNull())
        return QStringLiteral("null");
    if (answer.isBool())
        return answer.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (answer.isDouble())
        return QString::number(answer.toDouble(), 'g', 16);
    if (answer.isString())
        return u'"' + answer.toString() + u'"';
    return answer.isArray() ? QStringLiteral("массив") : QStringLiteral("объект");
}

} // namespace

bool carried_out(const QJsonValue& answer) {
    return answer.isDouble() && answer.toDouble() == 1;
}

QString PairVerdict::reason_text() const {
    if (raw_error.isEmpty())
        return reason;
    if (reason.isEmpty())
        return raw_error;
    return reason + QStringLiteral(" (") + raw_error + QLatin1Char(')');
}

PairVerdict pair_verdict(const QString& action_type, const PairOutcome& outcome) {
    if (outcome.unsent)
        return {outcome.unsent->refused ? PairResult::Failed : PairResult::Skipped,
                outcome.unsent->reason,
                {}};
    // VK's refusal, where it gave one: a throttle, or a dead token, ended the run there.
    if (!outcome.tried)
        return {PairResult::Untried, QStringLiteral("операция закончилась раньше"),
                outcome.error ? outcome.error->raw_text() : QString()};
    if (action_type == QLatin1String("admin") && !chat_peer_id(outcome.chat_id))
        return {PairResult::Failed, QStringLiteral("неверный ID чата"), {}};
    if (outcome.reconciled)
        return {outcome.reconciled->done ? PairResult::Done : PairResult::Failed,
                outcome.reconciled->text, outcome.unknown};
    if (!outcome.unknown.isEmpty())
        return {PairResult::Failed, UNKNOWN_RESULT, outcome.unknown};
    if (outcome.error)
        return refused(action_type, *outcome.error);
    if (!outcome.answer.isUndefined() && !carried_out(outcome.answer))
        return {PairResult::Failed, QStringLiteral("VK не выполнил действие"),
                QStringLiteral("ответ VK: ") + answer_text(outcome.answer)};
    // A refusal the run wrote only as its line.
    if (outcome.line.startsWith(QChar(0x2717)))
        return {PairResult::Failed, QStringLiteral("ошибка"), outcome.line};
    return {PairResult::Done, {}, {}};
}

QString pair_result_name(PairResult result) {
    switch (result) {
    case PairResult::Done:
        return QStringLiteral("выполнено");
    case PairResult::Skipped:
        return QStringLiteral("пропущено");
    case PairResult::Failed:
        return QStringLiteral("ошибка");
    case PairResult::Untried:
        break;
    }
    return QStringLiteral("не выполнено");
}

void PairCounts::add(PairResult result) {
    switch (result) {
    case PairResult::Done:
        ++done;
        break;
    case PairResult::Skipped:
        ++skipped;
        break;
    case PairResult::Failed:
        ++failed;
        break;
    case PairResult::Untried:
        ++untried;
        break;
    }
}

QString pair_counts_summary(const PairCounts& counts) {
    return QStringLiteral("Выполнено: %1, пропущено: %2, ошибок: %3, не выполнено: %4, всего: %5.")
        .arg(counts.done)
        .arg(counts.skipped)
        .arg(counts.failed)
        .arg(counts.untried)
        .arg(counts.total());
}

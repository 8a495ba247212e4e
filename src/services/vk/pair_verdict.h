#pragma once

#include "pair_outcome.h"

#include <QJsonValue>
#include <QString>

// How the operator counts one pair of a run: a harmless refusal (the user was not in the chat
// to be removed, or already in it) is skipped, not an error.
enum class PairResult { Done, Skipped, Failed, Untried };

struct PairVerdict {
    PairResult result = PairResult::Untried;
    // Russian, for the operator; empty for a done pair.
    QString reason;
    // VK's own "[code] text", or the run's own error text; empty when there is none.
    QString raw_error;

    // The reason with the raw text in brackets after it, when there is one.
    QString reason_text() const;
};

// The verdict on a pair of a run of action_type ("remove", "add" or "admin").
PairVerdict pair_verdict(const QString& action_type, const PairOutcome& outcome);

// Whether an answer of removeChatUser, addChatUser or setMemberRole says the action was
// carried out: only 1 does; 0, null or anything else says it was not.
bool carried_out(const QJsonValue& answer);

// The reason of a pair whose result is not known.
inline const QString UNKNOWN_RESULT = QStringLiteral("результат неизвестен");
// Said of a pair sent again after a request whose result stayed unknown.
inline const QString RESENT_AFTER_UNKNOWN =
    QStringLiteral("отправлено повторно: прежний запрос VK мог уже выполнить");

// "выполнено", "пропущено", "ошибка", "не выполнено".
QString pair_result_name(PairResult result);

// How many pairs of a run ended each way.
struct PairCounts {
    int done = 0;
    int skipped = 0;
    int failed = 0;
    int untried = 0;

    int total() const { return done + skipped + failed + untried; }
    void add(PairResult result);
    friend bool operator==(const PairCounts&, const PairCounts&) = default;
};

// "Выполнено: {ok}, пропущено: {skipped}, ошибок: {failed}, не выполнено: {untried}, всего:
// {total}."
QString pair_counts_summary(const PairCounts& counts);

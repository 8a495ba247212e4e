#pragma once

#include "bulk_action_worker.h"
#include "message_boxes.h"
#include "pair_verdict.h"

#include <QString>
#include <QStringList>

// The texts of the bulk commands: their confirmations and notes.
namespace bulk_texts {

// What a run of this action type is called in its progress texts: "исключение",
// "приглашение", "назначение админов"; any other type by its own name.
QString action_label(const QString& action_type);

// "{n} выбранного чата" and the rest: the chats of a removal ("remove") or an invitation.
QString chat_phrase(const QString& action_type, int chat_count);

// The question before a removal, an invitation or ("admin") making administrators.
BoxMessage confirmation_question(const QString& action_type, const UserInfos& user_infos,
                                 int chat_count);

// Put before the sign-out question while a run goes on.
QString sign_out_during_run_note(const QString& action_type, int processed, int total);

// Above the results of a run the operator stopped.
QString stop_note(int processed, int total);

// How a run ended, as the status line says after it.
enum class RunEnd { Finished, Stopped, SignedOut, Relogin, Failed };
// "Статус: исключение завершено: выполнено 3, пропущено 5, ошибок 0." and the like for the
// other ends ("остановлено", "остановлено выходом из VK", "прервано: нужен повторный вход в
// VK", "прервано: {error_text}"); the pairs not tried are counted where there are any.
QString run_end_status(const QString& action_type, RunEnd end, const PairCounts& counts,
                       const QString& error_text = {});

// The question before running pairs of a run again: its failed pairs, or the pairs a stopped
// or broken run never tried. Pairs whose result is unknown are counted, with what may
// have happened to them and the offer to check them first.
enum class RerunKind { Failed, Untried };
inline const QString CHECK_WITH_VK = QStringLiteral("Проверить по VK");
BoxMessage rerun_question(const QString& action_type, RerunKind kind, const PairOutcomes& pairs);

// Why running pairs again waits: the session has ended since the run.
QString rerun_needs_sign_in(RerunKind kind);

} // namespace bulk_texts

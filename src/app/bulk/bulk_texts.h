#pragma once

#include "bulk_action_worker.h"

#include <QString>
#include <QStringList>

// The texts of the bulk commands: their confirmations and their result box.
namespace bulk_texts {

// What a run of this action type is called in its progress texts: "исключение",
// "приглашение", "назначение админов"; any other type by its own name.
QString action_label(const QString& action_type);

// "{n} выбранного чата" and the rest: the chats of a removal ("remove") or an invitation.
QString chat_phrase(const QString& action_type, int chat_count);

// The question before a removal, an invitation or ("admin") making administrators.
QString confirmation_question(const QString& action_type, const UserInfos& user_infos,
                              int chat_count);

// Put before the sign-out question while a run goes on.
QString sign_out_during_run_note(const QString& action_type, int processed, int total);

// At most this many result lines are shown in the box itself; all are in its details.
inline constexpr int RESULT_LINES_SHOWN = 30;

// The box's text: a stop note when stopped, the counts, then the first result lines.
QString result_summary(const BulkActionResult& result);

} // namespace bulk_texts

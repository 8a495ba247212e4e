#pragma once

#include <QString>
#include <optional>

// How the main window reports a sign-in child that ended without a token for a reason of
// its own (the operator's "Отмена" on VK's page, no connection to VK, VK's refusal).
struct AuthChildFailure {
    QString status;      // the status line, "Статус: ..."
    QString log_level;   // "INFO" or "WARN"
    QString log_message; // for the context auth_process_finished
};

// The texts for those exit codes, with the reason read from the result file at
// `result_path` (which is then removed); nothing for any other exit code.
std::optional<AuthChildFailure> auth_child_failure(int exit_code,
                                                   const std::optional<QString>& result_path);

// The reason the child wrote to the result file at `result_path` (which is then removed):
// one printable line, short, without a final full stop; empty when there is none.
QString read_child_reason(const std::optional<QString>& result_path);
// What the child says from outside (VK's words, the web engine's error): one printable
// line of at most max_chars.
QString printable_line(const QString& text, qsizetype max_chars);

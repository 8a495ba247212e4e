#pragma once

#include "bulk_run.h"
#include "bulk_texts.h"
#include "pace_tracker.h"
#include "run_report.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class ChatTabs;
class EventLog;
class JobGate;
class QCheckBox;
class MessageBoxes;
class OpenBox;
struct BoxMessage;
class QWidget;
class SignInController;
class UserTargets;

// The three bulk commands (remove, invite, make administrators): their checks, the name
// look-up and the confirmation, the run in BulkRun, and what the operator sees of its
// outcome. From the first check to the run's end a command is one job of the window's gate,
// and the chat lists keep their ticks for all of it.
class BulkCommands : public QObject {
    Q_OBJECT

public:
    BulkCommands(QWidget* parent, MessageBoxes& boxes, ChatTabs& chat_tabs, UserTargets& targets,
                 const QCheckBox& visible_messages, SignInController& sign_in, JobGate& gate,
                 const EventLog& log);

    void remove_user();
    void add_user_to_chat();
    void set_user_admin();

    BulkRun& run() { return *m_run; }
    // Ends the look-up or the run after the pair in flight ("Остановить", sign-out).
    void request_stop();
    // What the sign-out question says first while a command is under way; empty otherwise.
    QString sign_out_note() const;
    // Ends a look-up or run before the window goes; false when the operator, asked
    // (ask true), chose to let the run go on.
    bool end_for_close(bool ask);
    // Where the results window opens: what results_geometry_changed gave last.
    void set_results_geometry(const QByteArray& geometry) { m_results_geometry = geometry; }

signals:
    void status_text(const QString& text);
    // "Остановить" is offered (a look-up or a run under way) or not.
    void stoppable(bool can_stop);
    // The run's progress: its start (total, label, action type), each count, its end.
    void progress_started(int total, const QString& label, const QString& action_type);
    void progress_changed(int processed, int total, const QString& label);
    void progress_finished();
    // Pairs per second and the time left, while a run goes; empty otherwise.
    void pace_text(const QString& text);
    // The results window's geometry as it closed, to keep for the next time.
    void results_geometry_changed(const QByteArray& geometry);

private:
    void _execute_user_action(const QString& action_type);
    void _ask_and_start(const QString& action_type, const UserInfos& user_infos);
    // Asks the question with the run's estimate; on "Нет", or a sign-out meanwhile, ends the
    // command's job, says so and returns false.
    bool _confirmed(const QString& action_type, BoxMessage question, int pair_count);
    void _start_bulk_action_worker(const BulkRunRequest& request);
    // The results window over the run's pairs; note says how it ended, when not by going
    // through them.
    void _show_results(const QString& note, const QString& report_path);
    // A new run of pairs from the results window, once the run they came from is over.
    void _ask_to_run_again(const QString& action_type, bulk_texts::RerunKind kind,
                           const PairOutcomes& pairs, bool visible_messages);
    void _start_rerun();
    void _on_bulk_action_progress(int processed, int total, const QString& label);
    void _on_bulk_action_finished(const BulkActionResult& payload);
    void _on_bulk_action_auth_error(const QString& context, const VkApiError& error,
                                    const QString& action_name);
    void _on_bulk_action_failed(const QString& error_text);
    // The status line after a run: how it ended and its pairs counted as the results count
    // them.
    void _show_end_status(bulk_texts::RunEnd end, const QString& error_text = {});
    void _on_bulk_action_done();
    // Shows the refusal and returns true while another job holds the window.
    bool _refuse_while_busy();
    // Ends the command's job: the gate opens and the lists take ticks again.
    void _end_job();
    void _log_run_end(const QString& result, const QString& extra = {});
    void _close_question();
    // The report of the running run: its pairs as they come, its end once.
    void _start_report(const QString& action_type, int total);
    // The report's path, or empty when there is no report (any more).
    QString _finish_report(RunReport::End end);

    QWidget* m_parent;
    MessageBoxes& m_boxes;
    ChatTabs& m_chat_tabs;
    UserTargets& m_targets;
    const QCheckBox& m_visible_messages;
    SignInController& m_sign_in;
    JobGate& m_gate;
    const EventLog& m_log;
    BulkRun* m_run;
    // How the running run ended, as its end line says; set before its done.
    struct RunEnd {
        QString result;
        QString extra; // "; key=value" pairs after the counts
    };
    std::optional<RunEnd> m_run_end;
    // The closing question while it is open.
    QPointer<OpenBox> m_close_question;
    // Shared with the run's worker, which writes its lines.
    std::shared_ptr<RunReport> m_report;
    PaceTracker m_pace;
    // The pairs the running run has reported, in order.
    PairOutcomes m_reported;
    QByteArray m_results_geometry;
    struct Rerun {
        QString action_type;
        bulk_texts::RerunKind kind;
        PairOutcomes pairs;
        bool visible_messages;
    };
    std::optional<Rerun> m_rerun;
};

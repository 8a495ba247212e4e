#pragma once

#include "bulk_run.h"
#include "bulk_texts.h"
#include "captcha_page.h"
#include "pace_tracker.h"
#include "run_report.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class EventLog;
class JobGate;
class MessageBoxes;
class OpenBox;
struct BoxMessage;
class SignInController;

// What a command is given besides its chats and users.
struct CommandOptions {
    // Invited users see the chat's last 250 messages.
    bool visible_messages = false;
};

// What a run's results window shows, once the run is over.
struct RunResults {
    QString action_type;
    QString title;
    // How the run ended, when not by going through its pairs.
    QString note;
    // Every pair of the run in run order, with the outcome of those it reported.
    PairOutcomes pairs;
    // The run's report; empty when there is none.
    QString report_path;
    bool visible_messages = false;
};

// The three bulk commands (remove, invite, make administrators): their checks, the name
// look-up and the confirmation, the run in BulkRun, and its outcome. From the first check to
// the run's end a command is one job of the gate, and the chat ticks stay locked for all of it.
class BulkCommands : public QObject {
    Q_OBJECT

public:
    // captcha_command starts the web-view child for VK's captcha page.
    BulkCommands(MessageBoxes& boxes, const SignInController& sign_in, JobGate& gate,
                 const EventLog& log, WebViewCommand captcha_command, QObject* parent = nullptr);

    // Starts the command ("remove", "add" or "admin") on these chats and users: the checks,
    // the name look-up, the question, the run.
    void start(const QString& action_type, const QList<ChatRecord>& chats,
               const QList<qint64>& user_ids, const CommandOptions& options);
    // A new run of pairs from the results window, once the run they came from is over.
    void run_again(const RunResults& from, bulk_texts::RerunKind kind, const PairOutcomes& pairs);
    // What the check asked for by check_requested says of a pair, and that it is over: the
    // question to run the pairs again comes back with what VK said.
    void take_reconciled(const PairOutcome& outcome);
    void check_over();

    BulkRun& run() { return *m_run; }
    // Ends the look-up or the run after the pair in flight ("Остановить", sign-out).
    void request_stop();
    // The characters of the captcha the run waits on; VK says whether they fit.
    void answer_captcha(const QString& key);
    // What the sign-out question says first while a command is under way; empty otherwise.
    QString sign_out_note() const;
    // Ends a look-up or run before the window goes; false when the operator, asked
    // (ask true), chose to let the run go on.
    bool end_for_close(bool ask);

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
    // From a command's start to its run's end the chat ticks cannot change.
    void ticks_locked(bool locked);
    // A run went through its pairs: its users are done with.
    void targets_spent();
    // The run is over: its results to show.
    void results_ready(const RunResults& results);
    // The run waits for the answer to VK's captcha (answer_captcha) or a stop: its picture
    // (empty, with why, when it could not be fetched). One at a time.
    // (VK's captcha page opens in a window of the web-view child, which this object runs.)
    void captcha_needed(const QByteArray& picture, const QString& why_no_picture);
    // The run the captcha was asked for is over: the question goes.
    void captcha_over();
    // Before running pairs again, these pairs whose result is unknown are to be checked
    // against VK (into the report at report_path, when there is one).
    void check_requested(const QString& action_type, const PairOutcomes& unknown,
                         const QString& report_path);
    // A VK error that may need a new sign-in.
    void relogin_needed(const QString& context, const VkApiError& error,
                        const QString& action_name);

private:
    void _ask_and_start(const QString& action_type, const QList<ChatRecord>& chats,
                        const UserInfos& user_infos, const CommandOptions& options,
                        const std::optional<ChatMemberships>& memberships);
    // The question and the run of only the pairs that can change something.
    void _ask_and_start_checked(const QString& action_type, const QList<ChatRecord>& chats,
                                const UserInfos& user_infos, const CommandOptions& options,
                                const ChatMemberships& memberships);
    // Asks the question with the run's estimate; on "Нет", or a sign-out meanwhile, ends the
    // command's job, says so and returns false.
    bool _confirmed(const QString& action_type, BoxMessage question, int pair_count);
    // The same with more choices between "Да" and "Нет", the first of them the default: the
    // index of the one taken ("Да" is 0), or -1 as _confirmed's false.
    int _chosen(const QString& action_type, BoxMessage question, int pair_count,
                const QStringList& also_offered);
    void _start_bulk_action_worker(const BulkRunRequest& request);
    // The run's results; note says how it ended, when not by going through its pairs.
    void _show_results(const QString& note, const QString& report_path);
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

    MessageBoxes& m_boxes;
    const SignInController& m_sign_in;
    JobGate& m_gate;
    const EventLog& m_log;
    BulkRun* m_run;
    CaptchaPage* m_captcha_page;
    // Why the captcha page could not be shown, for the results of the run it stopped.
    QString m_captcha_failure;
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
    struct Rerun {
        QString action_type;
        bulk_texts::RerunKind kind;
        PairOutcomes pairs;
        bool visible_messages;
        QString report_path;
    };
    std::optional<Rerun> m_rerun;
    // A rerun whose unknown pairs are being checked against VK first.
    std::optional<Rerun> m_checked_rerun;
};

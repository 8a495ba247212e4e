#pragma once

#include "vk_service.h"
#include "window_seams.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class EventLog;
class QTimer;

// The VK session and everything that starts or ends it: the sign-in child, the token store,
// the countdown to the token's expiry, the forced re-login and the sign-out with its
// clean-up. The one place that holds the token and answers "signed in?"; the rest of the
// program gets the client handle from here. Reports by signals; the window applies them.
class SignInController : public QObject {
    Q_OBJECT

public:
    // Its boxes go through the seams' boxes.
    SignInController(QObject* parent, const EventLog& log, WindowSeams seams);
    ~SignInController() override;

    bool is_signed_in() const { return m_token.has_value(); }
    // The client handle of the session; null while signed out.
    VkApiHandle api() const { return m_vk_service.api(); }
    std::optional<double> token_expiration_time() const { return m_token_expiration_time; }
    // A sign-in child is running.
    bool attempt_running() const { return m_attempt_running; }
    bool relogin_in_progress() const { return m_relogin_in_progress; }
    // What the sign-out question says first while another job would be stopped by it.
    void set_sign_out_note(std::function<QString()> note) { m_sign_out_note = std::move(note); }
    // Once per run, after a sign-in whose token could not be kept (no store for secrets):
    // the note that it lasts only until the program closes, for the status that follows
    // the sign-in's chat load. Empty otherwise.
    QString take_unsaved_token_note();

    static QString auth_url();
    // Starts the sign-in child unless one runs; keep_status_text shows the re-login's text.
    void start_auth(bool keep_status_text = false);
    // Ends the running sign-in child as if the operator had closed its window.
    void cancel_auth();
    void handle_new_auth_token(const std::optional<QString>& new_token, const QVariant& expires_in);
    void load_saved_token_on_startup();
    // The countdown's one-second timer; started once.
    void setup_token_timer();
    // One countdown tick: shows the time left, and ends the session once it has expired.
    void update_token_timer_display();

    // Logs a VK error; an authorization error starts the forced re-login (true).
    bool _handle_vk_api_error(const QString& context, const VkApiError& exc,
                              const QString& action_name = {});
    void _force_relogin(const VkApiError& exc, const QString& action_name);
    // Asks, then signs out and deletes the token, the web cache and the sign-in profile.
    void logout_and_clear();
    // At start-up, before anything reads the data folder: a clean-up a sign-out still owes,
    // and a sign-in result a crash left behind.
    void _cleanup_cache_if_needed();
    void remove_leftover_auth_result();

    // For closing: ends a running sign-in child without letting it report back.
    void shut_down();

signals:
    void status_text(const QString& text);
    // The start of the token for the token field; empty when there is none.
    void token_shown(const QString& text);
    void countdown_text(const QString& text);
    void attempt_running_changed(bool running);
    // A new token has been taken; the client handle is ready.
    void signed_in();
    // The session has ended (sign-out, expiry, forced re-login); jobs using it must stop.
    void signed_out();

private:
    void _on_auth_process_error(QProcess::ProcessError process_error);
    void _on_auth_process_finished(int exit_code, QProcess::ExitStatus exit_status);
    void handle_auth_token_on_load(const QString& loaded_token, double expiration_time);
    void _take_token(const QString& status_text);
    void _set_attempt_running(bool running);
    void _end_failed_attempt(const std::optional<QString>& result_path, const QString& status);
    void _clear_auth_state(bool stop_timer = false, bool remove_token_file = true);
    void _end_expired_session();
    void _try_remove_web_cache();

    const EventLog& m_log;
    const WindowSeams m_seams;
    std::optional<QString> m_token;
    std::optional<double> m_token_expiration_time;
    VkService m_vk_service;
    QPointer<QProcess> m_auth_process;
    std::optional<QString> m_auth_output_path;
    std::optional<QString> m_auth_process_error_text;
    bool m_attempt_running = false;
    bool m_relogin_in_progress = false;
    double m_last_relogin_ts = 0.0;
    std::optional<QString> m_relogin_status_text;
    QTimer* m_countdown = nullptr;
    std::function<QString()> m_sign_out_note;
    // Whether this run has said that the system keeps no secrets for it.
    bool m_secret_store_missing_reported = false;
    bool m_unsaved_token_note_pending = false;
};

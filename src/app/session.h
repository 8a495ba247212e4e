#pragma once

#include "chat_loader.h"
#include "chat_record.h"
#include "event_log.h"
#include "settings_file.h"
#include "window_seams.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class BulkCommands;
class JobGate;
class MembershipSurvey;
class ReconciliationCheck;
class SignInController;
class UnfinishedRun;
class UpdatePrompt;
class UserTargets;

// What the program does while its window is open, without the window: the sign-in, the users
// to act on, the chat load, the bulk commands, update checks, the one-job gate, the settings
// and the event log. main builds it and hands it to the window, which shows what it reports;
// tests build and drive it directly.
class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(const WindowSeams& seams = {});
    ~Session() override;

    // Once the window has connected: the saved token, the countdown, the silent update check.
    void start();

    const WindowSeams& seams() const { return m_seams; }
    const EventLog& log() const { return m_log; }
    const settings_file::Settings& settings() const { return m_settings; }
    JobGate& gate() const { return *m_gate; }
    SignInController& sign_in() const { return *m_sign_in; }
    UserTargets& targets() const { return *m_targets; }
    BulkCommands& bulk() const { return *m_bulk; }
    MembershipSurvey& membership() const { return *m_membership; }
    ReconciliationCheck& reconciliation() const { return *m_reconciliation; }
    // A run an earlier start left unfinished, its report sealed now.
    UnfinishedRun& unfinished_run() const { return *m_unfinished_run; }
    UpdatePrompt& updates() const { return *m_updates; }
    ChatLoader& chat_loader() const { return *m_chat_loader; }

    const QString& update_repository_url() const { return m_update_repository_url; }

    // Loads the chats as one of the gate's jobs (later, when another job holds it).
    void load_chats();
    // A load still running belongs to chats being emptied: its result is dropped.
    void drop_chat_load();
    void set_update_channel(const QString& channel);
    void keep_window_geometry(const QByteArray& geometry);
    void keep_results_geometry(const QByteArray& geometry);

    // Every job that uses the sign-in stops, its call in flight aborted.
    void stop_session_jobs();
    // Stops every job and thread before the window goes.
    void shut_down();

signals:
    void status_text(const QString& text);
    // The gate was taken (true) or given back (false).
    void busy_changed(bool busy);
    // A load begins: the tabs empty, keeping their ticks for the chats still there.
    void chat_load_started();
    // The chats of a load, in the order received.
    void chats_loaded(const QList<ChatRecord>& chats);
    // The load failed (and was said in a box); the window leaves the signed-in state.
    void chat_load_failed();

private:
    void _finish_chat_load(const ChatLoader::Result& result);

    const WindowSeams m_seams;
    const EventLog m_log{};
    QString m_update_repository_url;
    settings_file::Settings m_settings;
    bool m_chat_load_waiting = false;

    JobGate* m_gate = nullptr;
    SignInController* m_sign_in = nullptr;
    ChatLoader* m_chat_loader = nullptr;
    UserTargets* m_targets = nullptr;
    BulkCommands* m_bulk = nullptr;
    MembershipSurvey* m_membership = nullptr;
    ReconciliationCheck* m_reconciliation = nullptr;
    UnfinishedRun* m_unfinished_run = nullptr;
    UpdatePrompt* m_updates = nullptr;
};

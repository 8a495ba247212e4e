#pragma once

#include "chat_loader.h"
#include "chat_record.h"
#include "event_log.h"
#include "settings_file.h"
#include "window_seams.h"

#include <QList>
#include <QMainWindow>
#include <QString>

class BulkCommands;
class ChatTabs;
class JobGate;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QPushButton;
class SignInController;
class UpdatePrompt;
class UserTargets;

// The main window: holds the widgets and menus, keeps the state rules of its controls,
// owns the subsystems (sign-in, user targets, bulk commands, update prompt, chat loading)
// and wires their signals to the widgets. Widgets have object names; tests find them so.
class VuZiduVevuvuv : public QMainWindow {
    Q_OBJECT

public:
    explicit VuZiduVevuvuv(const WindowSeams& seams = {});
    ~VuZiduVevuvuv() override;

    // --- Subsystems ---
    SignInController& sign_in() const { return *m_sign_in; }
    UserTargets& targets() const { return *m_targets; }
    BulkCommands& bulk() const { return *m_bulk; }
    UpdatePrompt& update_prompt() const { return *m_update_prompt; }
    ChatTabs& chat_tabs() const { return *m_chat_tabs; }
    const JobGate& jobs() const { return *m_gate; }
    const EventLog& event_log() const { return m_log; }

    // --- State rules of the controls ---
    void set_ui_state(bool authorized);
    void _set_auth_ui_state(bool in_progress);
    void _set_busy(bool busy, const QString& status_text = {});
    void _start_operation_progress(int total, const QString& label_text,
                                   QPushButton* action_button = nullptr);
    void _update_operation_progress(int processed, int total, const QString& label_text);
    void _finish_operation_progress();

    // --- Chat tabs and selection ---
    // The chat records of the last load, in the order received.
    const QList<ChatRecord>& chats() const;
    // Loads the chats as one of the window's jobs (later, when another job holds it).
    void load_chats();
    QList<ChatRecord> _get_selected_chats() const;
    void set_all_checkboxes_on_current_tab(bool checked);

    // --- Updates ---
    const QString& update_channel() const { return m_settings.update_channel; }
    void set_update_channel(const QString& channel);
    void check_for_updates(bool silent_no_updates = false);
    QString about_text() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init_ui();
    void create_menu();
    void show_about_dialog();
    void _mention_unfinished_run();
    void _wire_subsystems();
    // Every job that uses the session stops, its call in flight aborted.
    void _stop_session_jobs();
    void _show_chat_load_progress(qsizetype received, qsizetype total);
    void _finish_chat_load(const ChatLoader::Result& result);
    void _clear_chat_tabs();
    QPushButton* _button_of(const QString& action_type) const;
    QList<QWidget*> _input_controls() const;
    // Stops every job and thread before the window goes.
    void _shut_down();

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
    UpdatePrompt* m_update_prompt = nullptr;

    QToolButton* instructions_toggle = nullptr;
    QLineEdit* token_input = nullptr;
    QLabel* token_timer_label = nullptr;
    QPushButton* auth_btn = nullptr;
    QProgressBar* auth_progress = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* deselect_all_btn = nullptr;
    QPushButton* refresh_chats_btn = nullptr;
    ChatTabs* m_chat_tabs = nullptr;
    QLineEdit* vk_url_input = nullptr;
    QPushButton* multi_link_btn = nullptr;
    QLabel* link_error_label = nullptr;
    QPushButton* remove_user_btn = nullptr;
    QCheckBox* visible_messages_checkbox = nullptr;
    QPushButton* add_user_btn = nullptr;
    QProgressBar* operation_progress = nullptr;
    QPushButton* stop_operation_btn = nullptr;
    QLabel* status_label = nullptr;
    QLabel* pace_label = nullptr;
    QLabel* unfinished_run_label = nullptr;
    QAction* make_admin_action = nullptr;
    QAction* check_updates_action = nullptr;
    QAction* logout_action = nullptr;
    // The button whose caption counts the running operation, and its own caption.
    QPushButton* m_active_action_button = nullptr;
    QString m_active_action_button_text;
};

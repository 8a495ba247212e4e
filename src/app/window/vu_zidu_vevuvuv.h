#pragma once

#include "chat_record.h"

#include <QList>
#include <QMainWindow>
#include <QString>

class ChatTabs;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QPushButton;
class Session;
struct RunResults;

// The main window: holds the widgets and menus, keeps the state rules of its controls and
// connects them to the session, whose reports it shows. Widgets have object names; tests
// find them so.
class VuZiduVevuvuv : public QMainWindow {
    Q_OBJECT

public:
    // The session outlives the window.
    explicit VuZiduVevuvuv(Session& session);
    ~VuZiduVevuvuv() override;

    // --- State rules of the controls ---
    void set_ui_state(bool authorized);
    void _set_auth_ui_state(bool in_progress);
    void _set_busy(bool busy, const QString& status_text = {});
    void _start_operation_progress(int total, const QString& label_text,
                                   QPushButton* action_button = nullptr);
    void _update_operation_progress(int processed, int total, const QString& label_text);
    void _finish_operation_progress();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init_ui();
    void create_menu();
    QString about_text() const;
    void show_about_dialog();
    // The note about a run an earlier start left unfinished, as its check and the sign-in stand.
    void _show_unfinished_run();
    void _wire_session();
    void _wire_commands();
    void _show_loaded_chats(int total, int gone);
    // A command on the ticked chats and the users entered, once a link still typed is resolved.
    void _execute_user_action(const QString& action_type);
    void _show_results(const RunResults& results);
    // "Проверка VK" for the captcha a run waits on.
    void _ask_captcha(const QByteArray& picture, const QString& why_no_picture);
    void _open_multi_link_dialog();
    // "Где состоят пользователи" over every chat of the account.
    void _show_where_members();
    void _set_link_field(const QString& text, bool quietly);
    void _clear_chat_tabs();
    QPushButton* _button_of(const QString& action_type) const;
    QList<QWidget*> _input_controls() const;

    Session& m_session;
    // What the chat tabs said they have ticked, last.
    QList<ChatRecord> m_ticked_chats;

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
    QPushButton* where_members_btn = nullptr;
    QLabel* link_error_label = nullptr;
    QPushButton* remove_user_btn = nullptr;
    QCheckBox* visible_messages_checkbox = nullptr;
    QPushButton* add_user_btn = nullptr;
    QProgressBar* operation_progress = nullptr;
    QPushButton* stop_operation_btn = nullptr;
    QLabel* status_label = nullptr;
    QLabel* pace_label = nullptr;
    QLabel* unfinished_run_label = nullptr;
    QPushButton* unfinished_check_btn = nullptr;
    QAction* make_admin_action = nullptr;
    QAction* check_updates_action = nullptr;
    QAction* logout_action = nullptr;
    // The button whose caption counts the running operation, and its own caption.
    QPushButton* m_active_action_button = nullptr;
    QString m_active_action_button_text;
};

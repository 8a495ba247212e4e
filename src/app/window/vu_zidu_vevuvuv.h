#pragma once

#include "app_paths.h"
#include "bulk_action_worker.h"
#include "chat_loader.h"
#include "chat_record.h"
#include "chat_tabs.h"
#include "data_protector.h"
#include "vk_service.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class BulkRun;
class LinkResolver;
struct LinkResolution;
class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;
class QWidget;
class UpdatePrompt;

// The main window: every widget, the window state and the operations of each subsystem,
// spread over the window_*.cpp files by subsystem.
class VuZiduVevuvuv : public QMainWindow {
    Q_OBJECT

public:
    VuZiduVevuvuv();
    ~VuZiduVevuvuv() override;

    // --- Window state, in the order the constructor sets it ---
    std::optional<QString> token;
    std::optional<double> token_expiration_time;
    VkService vk_service;
    VkApiHandle vk_session;
    VkApiHandle vk;
    QList<qint64> user_ids_to_process;
    bool suppress_resolve = false;
    QPointer<QProcess> auth_process;
    std::optional<QString> auth_output_path;
    std::optional<QString> _auth_process_error_text;
    bool _auth_ui_busy = false;
    bool _auth_relogin_in_progress = false;
    double _last_auth_relogin_ts = 0.0;
    QPointer<QPushButton> _active_action_button;
    QString _active_action_button_text;
    QString update_repository_url;
    QString update_channel;
    QTimer* resolve_timer = nullptr;

    // --- Gained later: widgets and actions (init_ui), countdown, re-login text ---
    QTextBrowser* instructions = nullptr;
    QLineEdit* token_input = nullptr;
    QLabel* token_timer_label = nullptr;
    QPushButton* auth_btn = nullptr;
    QProgressBar* auth_progress = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* deselect_all_btn = nullptr;
    QPushButton* refresh_chats_btn = nullptr;
    ChatTabs* chat_tabs = nullptr;
    QLineEdit* vk_url_input = nullptr;
    QPushButton* multi_link_btn = nullptr;
    QPushButton* remove_user_btn = nullptr;
    QCheckBox* visible_messages_checkbox = nullptr;
    QPushButton* add_user_btn = nullptr;
    QProgressBar* operation_progress = nullptr;
    QPushButton* stop_operation_btn = nullptr; // "Остановить", beside the progress bar
    QLabel* status_label = nullptr;
    QAction* make_admin_action = nullptr;
    QAction* check_updates_action = nullptr;
    QActionGroup* update_channel_group = nullptr;
    QAction* stable_channel_action = nullptr;
    QAction* beta_channel_action = nullptr;
    QAction* logout_action = nullptr;
    QTimer* token_countdown_timer = nullptr;
    std::optional<QString> _relogin_status_text;
    // The update check and prompt; "Проверить обновления" and the start-up check run through it.
    UpdatePrompt* update_prompt = nullptr;
    ChatLoader* _chat_loader = nullptr;
    // Resolves links off the GUI thread for _process_links_list.
    LinkResolver* link_resolver = nullptr;

    // --- Seams for tests: waits and clocks that tests replace to stay fast and exact ---
    VkService::Sleeper _retry_sleeper = VkService::sleep_seconds;
    std::function<double()> _monotonic_clock; // seconds since an arbitrary start
    std::function<double()> _wall_clock;      // seconds since the epoch
    std::shared_ptr<const DataProtector> _token_protector = platform_data_protector(APP_DATA_DIR());

    // --- Shell: layout and menus ---
    void init_ui();
    void create_menu();
    void show_about_dialog();
    QString about_text() const;

    // --- Window state and operation progress ---
    void set_ui_state(bool authorized);
    void _set_auth_ui_state(bool in_progress);
    void _set_busy(bool busy, const QString& status_text = {});
    void _start_operation_progress(int total, const QString& label_text,
                                   QPushButton* action_button = nullptr);
    void _update_operation_progress(int processed, int total, const QString& label_text);
    void _finish_operation_progress();
    void _set_vk_url_input_text(const QString& text);

    // --- Settings and event log ---
    void _ensure_log_dir();
    void _load_settings();
    void _save_settings();
    void set_update_channel(const QString& channel);
    static QString _normalize_update_channel(const QString& value);
    void _log(const QString& level, const QString& context, const QString& message);
    void _log_event(const QString& context, const QString& message,
                    const QString& level = QStringLiteral("INFO"));
    void _log_error(const QString& context, const VkApiError& error);
    void _rotate_log_if_needed();

    // --- VK access ---
    std::optional<int> _vk_error_code(const VkApiError& error) const;
    QString _format_vk_error(const VkApiError& error) const;
    bool _is_auth_token_error(const VkApiError& error) const;
    QJsonValue _vk_call_with_retry(const VkApiHandle& api, const QString& method,
                                   const VkParams& params) const;

    // --- Chat tabs and selection ---
    // The chat records of the last load, in the order received.
    const QList<ChatRecord>& chats() const;
    // Starts loading the chats in the background; the busy state lasts until it ends.
    void load_chats();
    void _clear_chat_tabs();
    void set_all_checkboxes_on_current_tab(bool checked);
    QList<ChatRecord> _get_selected_chats() const;

    // --- Bulk operations: the one slot for a run, the commands and the run's handlers ---
    BulkRun* bulk_run = nullptr;
    void remove_user();
    void add_user_to_chat();
    void set_user_admin();
    void _execute_user_action(const QString& action_type, QPushButton* action_button);
    void
    _start_bulk_action_worker(const QString& action_type, const QList<ChatRecord>& selected_chats,
                              const UserInfos& user_infos, const QString& action_label,
                              QPushButton* action_button = nullptr,
                              const QString& success_message_title = QStringLiteral("Результаты"),
                              bool clear_inputs_on_success = true);
    void _on_bulk_action_progress(int processed, int total, const QString& label);
    void _on_bulk_action_finished(const BulkActionResult& payload);
    void _on_bulk_action_auth_error(const QString& context, const VkApiError& error,
                                    const QString& action_name);
    void _on_bulk_action_failed(const QString& error_text);
    void _on_bulk_action_done();
    // --- User targets ---
    void on_vk_url_input_changed(const QString& text);
    void resolve_single_user_id_from_input();
    void open_multi_link_dialog();
    // Resolves on a worker thread inside the busy state; the outcome is applied when it ends.
    void _process_links_list(const QStringList& links_list);
    // One users.get call, no retries; a placeholder name on any failure.
    QString get_user_info_by_id(qint64 user_id) const;

    // --- Sign-in and countdown ---
    void start_auth(bool keep_status_text = false);
    // Ends the running sign-in child as if the operator had closed its window.
    void cancel_auth();
    void _on_auth_process_error(QProcess::ProcessError process_error);
    void _on_auth_process_finished(int exit_code, QProcess::ExitStatus exit_status);
    void handle_new_auth_token(const std::optional<QString>& new_token, const QVariant& expires_in);
    void handle_auth_token_on_load(const QString& loaded_token, double expiration_time);
    void load_saved_token_on_startup();
    void setup_token_timer();
    void update_token_timer_display();
    virtual std::pair<QString, QStringList> _build_auth_command(const QString& auth_url,
                                                                const QString& output_path);
    static QString auth_url();

    // --- Updates (the work is UpdatePrompt's) ---
    void check_for_updates(bool silent_no_updates = false);
    void _set_update_action_state(bool in_progress);
    bool _start_auto_update(const QString& download_url, const QString& latest_version,
                            const QString& checksum_url = {}, const QString& download_name = {});

    // --- Forced re-login and sign-out ---
    bool _handle_vk_api_error(const QString& context, const VkApiError& exc,
                              const QString& action_name = {},
                              const QString& ui_message_prefix = {}, bool disable_ui = false);
    void _force_relogin(const VkApiError& exc, const QString& action_name);
    void _clear_auth_state(bool stop_timer = false, bool remove_token_file = true);
    void logout_and_clear();
    void _cleanup_cache_if_needed();
    void _try_remove_web_cache();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _init_bulk_run();
    // Shows the refusal and returns true while a bulk operation is under way.
    bool _refuse_second_bulk_action();
    // Ends a look-up or run before the window goes; false when the operator, asked
    // (ask true), chose to let the run go on.
    bool _end_bulk_run_for_close(bool ask);
    void _show_chat_load_progress(qsizetype received, qsizetype total);
    void _finish_chat_load(const ChatLoader::Result& result);
    void _init_user_targets();
    void _on_links_resolved(const LinkResolution& resolution);
    // Stops a resolution in flight for closing; it never reports back.
    void _end_link_resolution();
    // Shows the token just taken, opens the VK session and loads the chats.
    void _take_token(const QString& status_text);
    // Ends a running sign-in child without letting it report back.
    void _end_auth_child();
    // Whether this run has said that the system keeps no secrets for it.
    bool _secret_store_missing_reported = false;
};

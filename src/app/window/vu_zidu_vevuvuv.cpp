#include "vu_zidu_vevuvuv.h"

#include "app_paths.h"
#include "bulk_commands.h"
#include "chat_tabs.h"
#include "job_gate.h"
#include "run_report.h"
#include "settings_file.h"
#include "sign_in_controller.h"
#include "update_prompt.h"
#include "update_service.h"
#include "user_targets.h"
#include "vk_endpoints.h"
#include "window_placement.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

// An override that could send the token to an untrusted address is ignored; the log says
// which variable it was. The query is left out: it may hold a secret.
void warn_about_rejected_override(const EventLog& log, const char* variable,
                                  const EndpointChoice& choice) {
    if (!choice.override_rejected)
        return;
    const QUrl rejected(qEnvironmentVariable(variable).trimmed());
    const QString shown =
        rejected.isValid() && !rejected.host().isEmpty()
            ? rejected.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                  .toDisplayString()
            : QStringLiteral("(не адрес)");
    log.log_event(QStringLiteral("endpoint_override"),
                  QString::fromLatin1(variable) + QStringLiteral(": адрес ") + shown +
                      QStringLiteral(" не принят (нужен https:// или http:// к этому "
                                     "компьютеру), используется ") +
                      choice.url,
                  QStringLiteral("WARN"));
}

// The delay of the silent update check after start.
constexpr int START_UP_CHECK_DELAY_MS = 1800;

} // namespace

VuZiduVevuvuv::VuZiduVevuvuv(const WindowSeams& seams) : m_seams(seams.completed()) {
    setWindowTitle(QStringLiteral("Quillmar Chat Manager"));
    setGeometry(initial_window_geometry(screen()->availableGeometry()));

    QStringList rejected_update_overrides;
    m_update_repository_url = detect_update_repository_url(UPDATE_REPOSITORY_URL(),
                                                           QString::fromLatin1(UPDATE_REPOSITORY),
                                                           &rejected_update_overrides);

    m_gate = new JobGate(this);
    m_sign_in = new SignInController(this, m_log, m_seams);
    m_sign_in->remove_leftover_auth_result();
    m_sign_in->_cleanup_cache_if_needed();
    QDir().mkpath(APP_DATA_DIR());
    warn_about_rejected_override(m_log, VK_API_URL_VARIABLE, vk_api_endpoint());
    warn_about_rejected_override(m_log, VK_OAUTH_URL_VARIABLE, vk_oauth_endpoint());
    for (const QString& variable : rejected_update_overrides)
        m_log.log_event(QStringLiteral("update_repository"),
                        variable + QStringLiteral(" ignored: only https addresses, or http to "
                                                  "this computer, are accepted"),
                        QStringLiteral("WARN"));
    m_settings = settings_file::load(m_log);
    init_ui();
    _mention_unfinished_run();
    // Where the operator left the window; a position off every screen is moved back by Qt.
    if (!m_settings.window_geometry.isEmpty())
        restoreGeometry(m_settings.window_geometry);

    _wire_subsystems();
    set_ui_state(false);
    m_sign_in->load_saved_token_on_startup();
    m_sign_in->setup_token_timer();
    if (m_seams.start_up_update_check)
        m_update_prompt->schedule_silent_check(START_UP_CHECK_DELAY_MS);
}

// Also when closeEvent never ran: nothing running may report to a dead window.
VuZiduVevuvuv::~VuZiduVevuvuv() {
    m_bulk->end_for_close(false);
    _shut_down();
    m_gate->disconnect(this);
    // A job cut short here never reports back: its wait cursor goes now.
    if (m_gate->busy())
        QApplication::restoreOverrideCursor();
}

// A run of an earlier start that never ended: its report is sealed and offered until the next
// run starts.
void VuZiduVevuvuv::_mention_unfinished_run() {
    const QString unfinished = RunReport::seal_unfinished(RunReport::default_dir());
    if (unfinished.isEmpty())
        return;
    m_log.log_event(QStringLiteral("run_report"),
                    QStringLiteral("Операция прошлого запуска не завершилась: ") + unfinished,
                    QStringLiteral("WARN"));
    // Short, beside the status and the pace; the tooltip says it whole.
    unfinished_run_label->setText(
        QStringLiteral("Прошлая операция не завершилась: <a href=\"%1\">отчёт</a>")
            .arg(QUrl::fromLocalFile(unfinished).toString(QUrl::FullyEncoded)));
    unfinished_run_label->setToolTip(
        QStringLiteral("Операция прошлого запуска не завершилась, её отчёт: ") +
        QDir::toNativeSeparators(unfinished));
    unfinished_run_label->show();
}

void VuZiduVevuvuv::_wire_subsystems() {
    const auto show_status = [this](const QString& text) {
        status_label->setText(text);
    };
    connect(m_gate, &JobGate::busy_changed, this, [this](bool busy) {
        _set_busy(busy);
        if (!busy && std::exchange(m_chat_load_waiting, false))
            load_chats();
    });

    connect(m_sign_in, &SignInController::status_text, this, show_status);
    connect(m_sign_in, &SignInController::token_shown, token_input, &QLineEdit::setText);
    connect(m_sign_in, &SignInController::countdown_text, token_timer_label, &QLabel::setText);
    connect(m_sign_in, &SignInController::attempt_running_changed, this, [this](bool running) {
        _set_auth_ui_state(running);
        if (!running)
            set_ui_state(m_sign_in->is_signed_in());
    });
    connect(m_sign_in, &SignInController::signed_in, this, [this] {
        instructions_toggle->setChecked(false);
        set_ui_state(true);
        // Once control is back in the event loop: at start-up the window is shown first.
        QTimer::singleShot(0, this, [this, session = m_sign_in->api()] {
            if (session && session == m_sign_in->api())
                load_chats();
        });
    });
    connect(m_sign_in, &SignInController::signed_out, this, [this] {
        instructions_toggle->setChecked(true);
        _stop_session_jobs();
        set_ui_state(false);
    });
    // While the sign-in window is open the same button ends it.
    connect(auth_btn, &QPushButton::clicked, this, [this] {
        if (m_sign_in->attempt_running())
            m_sign_in->cancel_auth();
        else
            m_sign_in->start_auth(false);
    });
    connect(logout_action, &QAction::triggered, m_sign_in, &SignInController::logout_and_clear);

    m_chat_loader = new ChatLoader(this);
    connect(m_chat_loader, &ChatLoader::progress, this, &VuZiduVevuvuv::_show_chat_load_progress);
    connect(m_chat_loader, &ChatLoader::finished, this, &VuZiduVevuvuv::_finish_chat_load);
    connect(m_chat_loader, &ChatLoader::warning, this,
            [this](const QString& context, const QString& message) {
                m_log.log_event(context, message, QStringLiteral("WARN"));
            });

    m_targets =
        new UserTargets(vk_url_input, *m_seams.boxes, *m_sign_in, *m_gate, m_log, m_seams.sleeper);
    connect(m_targets, &UserTargets::status_text, this, show_status);
    connect(m_targets, &UserTargets::targets_changed, this,
            [this] { set_ui_state(m_sign_in->is_signed_in()); });
    connect(m_targets, &UserTargets::link_error, this, [this](const QString& text) {
        link_error_label->setText(text);
        link_error_label->setVisible(!text.isEmpty());
    });
    connect(multi_link_btn, &QPushButton::clicked, m_targets, &UserTargets::open_multi_link_dialog);

    m_bulk = new BulkCommands(this, *m_seams.boxes, *m_chat_tabs, *m_targets,
                              *visible_messages_checkbox, *m_sign_in, *m_gate, m_log);
    connect(m_bulk, &BulkCommands::status_text, this, show_status);
    connect(m_bulk, &BulkCommands::progress_started, this,
            [this](int total, const QString& label, const QString& action_type) {
                unfinished_run_label->hide();
                _start_operation_progress(total, label, _button_of(action_type));
            });
    connect(m_bulk, &BulkCommands::progress_changed, this,
            &VuZiduVevuvuv::_update_operation_progress);
    connect(m_bulk, &BulkCommands::progress_finished, this,
            &VuZiduVevuvuv::_finish_operation_progress);
    connect(m_bulk, &BulkCommands::pace_text, pace_label, &QLabel::setText);
    m_bulk->set_results_geometry(m_settings.results_geometry);
    connect(m_bulk, &BulkCommands::results_geometry_changed, this,
            [this](const QByteArray& geometry) {
                m_settings.results_geometry = geometry;
                settings_file::save(m_settings, m_log);
            });
    connect(m_bulk, &BulkCommands::stoppable, this, [this](bool can_stop) {
        stop_operation_btn->setVisible(can_stop);
        stop_operation_btn->setEnabled(can_stop);
    });
    connect(stop_operation_btn, &QPushButton::clicked, this, [this] {
        stop_operation_btn->setEnabled(false);
        m_bulk->request_stop();
    });
    connect(remove_user_btn, &QPushButton::clicked, m_bulk, &BulkCommands::remove_user);
    connect(add_user_btn, &QPushButton::clicked, m_bulk, &BulkCommands::add_user_to_chat);
    connect(make_admin_action, &QAction::triggered, m_bulk, &BulkCommands::set_user_admin);
    m_sign_in->set_sign_out_note([this] { return m_bulk->sign_out_note(); });

    m_update_prompt = new UpdatePrompt(this, *m_seams.boxes, m_log, *m_gate,
                                       m_update_repository_url, check_updates_action);
    m_update_prompt->set_channel(m_settings.update_channel);
    connect(m_update_prompt, &UpdatePrompt::status_text, this, show_status);
    connect(m_update_prompt, &UpdatePrompt::quit_requested, this, &QWidget::close);
    connect(check_updates_action, &QAction::triggered, this, [this] { check_for_updates(false); });
    m_update_prompt->set_declined_versions(
        {m_settings.postponed_update, m_settings.skipped_update});
    connect(m_update_prompt, &UpdatePrompt::declined_versions_changed, this,
            [this](const UpdatePrompt::DeclinedVersions& declined) {
                m_settings.postponed_update = declined.postponed;
                m_settings.skipped_update = declined.skipped;
                settings_file::save(m_settings, m_log);
            });
}

QPushButton* VuZiduVevuvuv::_button_of(const QString& action_type) const {
    if (action_type == QLatin1String("remove"))
        return remove_user_btn;
    if (action_type == QLatin1String("add"))
        return add_user_btn;
    return nullptr;
}

void VuZiduVevuvuv::_stop_session_jobs() {
    m_targets->stop();
    m_bulk->request_stop();
    m_chat_load_waiting = false;
    m_chat_loader->stop();
}

void VuZiduVevuvuv::set_update_channel(const QString& channel) {
    const QString normalized = _normalize_update_channel(channel);
    if (normalized == m_settings.update_channel)
        return;
    m_settings.update_channel = normalized;
    m_update_prompt->set_channel(normalized);
    settings_file::save(m_settings, m_log);
    status_label->setText(
        QStringLiteral("Статус: канал обновлений переключен на ") +
        (normalized == QLatin1String("beta") ? QStringLiteral("бета") : QStringLiteral("релизы")) +
        QLatin1Char('.'));
    m_log.log_event(QStringLiteral("update_channel"),
                    QStringLiteral("update_channel=") + normalized);
}

void VuZiduVevuvuv::check_for_updates(bool silent_no_updates) {
    m_update_prompt->check_for_updates(silent_no_updates);
}

void VuZiduVevuvuv::closeEvent(QCloseEvent* event) {
    if (!m_bulk->end_for_close(true)) {
        event->ignore();
        return;
    }
    _shut_down();
    m_settings.window_geometry = saveGeometry();
    settings_file::save(m_settings, m_log);
    QMainWindow::closeEvent(event);
}

void VuZiduVevuvuv::_shut_down() {
    m_targets->stop();
    m_sign_in->shut_down();
    // A running update check would keep the process alive: abort its transfer and join it.
    m_update_prompt->stop();
    m_chat_loader->stop();
}

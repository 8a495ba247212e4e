#include "session.h"

#include "app_paths.h"
#include "bulk_commands.h"
#include "failure_text.h"
#include "job_gate.h"
#include "membership_survey.h"
#include "reconciliation_check.h"
#include "run_report.h"
#include "sign_in_controller.h"
#include "unfinished_run.h"
#include "update_prompt.h"
#include "update_service.h"
#include "user_targets.h"
#include "vk_endpoints.h"

#include <QDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>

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

Session::Session(const WindowSeams& seams) : m_seams(seams.completed()) {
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

    connect(m_gate, &JobGate::busy_changed, this, [this](bool busy) {
        // The window follows first: a load that waited takes the gate only after that.
        emit busy_changed(busy);
        if (!busy && std::exchange(m_chat_load_waiting, false))
            load_chats();
    });
    connect(m_sign_in, &SignInController::signed_in, this, [this] {
        // Once control is back in the event loop: at start-up the window is shown first.
        QTimer::singleShot(0, this, [this, api = m_sign_in->api()] {
            if (api && api == m_sign_in->api())
                load_chats();
        });
    });
    connect(m_sign_in, &SignInController::signed_out, this, &Session::stop_session_jobs);
    connect(m_sign_in, &SignInController::status_text, this, &Session::status_text);

    m_chat_loader = new ChatLoader(this);
    connect(m_chat_loader, &ChatLoader::progress, this,
            [this](qsizetype received, qsizetype total) {
                emit status_text(QStringLiteral("Статус: загрузка чатов... (%1 из %2)")
                                     .arg(received)
                                     .arg(std::max(received, total)));
            });
    connect(m_chat_loader, &ChatLoader::finished, this, &Session::_finish_chat_load);
    connect(m_chat_loader, &ChatLoader::warning, this,
            [this](const QString& context, const QString& message) {
                m_log.log_event(context, message, QStringLiteral("WARN"));
            });

    const auto relogin = [this](const QString& context, const VkApiError& error,
                                const QString& action_name) {
        m_sign_in->_handle_vk_api_error(context, error, action_name);
    };
    m_targets = new UserTargets(*m_seams.boxes, *m_sign_in, *m_gate, m_log, m_seams.sleeper, this);
    connect(m_targets, &UserTargets::status_text, this, &Session::status_text);
    connect(m_targets, &UserTargets::relogin_needed, this, relogin);

    m_bulk =
        new BulkCommands(*m_seams.boxes, *m_sign_in, *m_gate, m_log, m_seams.captcha_command, this);
    connect(m_bulk, &BulkCommands::status_text, this, &Session::status_text);
    connect(m_bulk, &BulkCommands::relogin_needed, this, relogin);
    connect(m_bulk, &BulkCommands::targets_spent, m_targets, &UserTargets::clear_after_run);
    m_sign_in->set_sign_out_note([this] { return m_bulk->sign_out_note(); });

    m_membership = new MembershipSurvey(*m_sign_in, *m_gate, this);
    connect(m_membership, &MembershipSurvey::relogin_needed, this, relogin);
    m_reconciliation = new ReconciliationCheck(*m_seams.boxes, *m_sign_in, *m_gate, this);
    connect(m_reconciliation, &ReconciliationCheck::relogin_needed, this, relogin);
    // A run of an earlier start that never ended: its report is sealed and offered.
    m_unfinished_run = new UnfinishedRun(*m_reconciliation, m_log, RunReport::default_dir(), this);
    // "Проверить по VK" offered before running pairs of unknown result again.
    connect(m_bulk, &BulkCommands::check_requested, this,
            [this](const QString& action_type, const PairOutcomes& unknown,
                   const QString& report_path) {
                m_reconciliation->start(
                    action_type, unknown, report_path, m_bulk,
                    {[this](const PairOutcome& outcome) { m_bulk->take_reconciled(outcome); },
                     [this] {
                         m_bulk->check_over();
                     }});
            });

    m_updates = new UpdatePrompt(this, *m_seams.boxes, m_log, *m_gate, m_update_repository_url,
                                 m_seams.update_platform);
    m_updates->set_channel(m_settings.update_channel);
    m_updates->set_declined_versions({m_settings.postponed_update, m_settings.skipped_update});
    connect(m_updates, &UpdatePrompt::status_text, this, &Session::status_text);
    connect(m_updates, &UpdatePrompt::declined_versions_changed, this,
            [this](const UpdatePrompt::DeclinedVersions& declined) {
                m_settings.postponed_update = declined.postponed;
                m_settings.skipped_update = declined.skipped;
                settings_file::save(m_settings, m_log);
            });
}

Session::~Session() {
    shut_down();
}

void Session::start() {
    m_sign_in->load_saved_token_on_startup();
    m_sign_in->setup_token_timer();
    if (m_seams.start_up_update_check)
        m_updates->schedule_silent_check(START_UP_CHECK_DELAY_MS);
}

void Session::load_chats() {
    // Another job holds the gate: the load follows as soon as it ends.
    if (!m_gate->try_begin(JobGate::Job::ChatLoad)) {
        m_chat_load_waiting = true;
        return;
    }
    // A reload keeps the ticks of the chats that are still there.
    m_chat_loader->cancel();
    emit chat_load_started();
    emit status_text(QStringLiteral("Статус: загрузка чатов..."));
    m_chat_loader->start(m_sign_in->api(), m_seams.sleeper);
}

void Session::drop_chat_load() {
    m_chat_loader->cancel();
}

void Session::_finish_chat_load(const ChatLoader::Result& result) {
    if (!result.cancelled) {
        const QString failure_prefix = QStringLiteral("Не удалось загрузить чаты: ");
        try {
            if (result.error)
                std::rethrow_exception(result.error);
            emit chats_loaded(result.chats);
        } catch (const VkApiError& error) {
            if (!m_sign_in->_handle_vk_api_error(QStringLiteral("load_chats"), error,
                                                 QStringLiteral("загрузки чатов"))) {
                m_seams.boxes->inform({BoxMessage::Kind::Critical, QStringLiteral("Ошибка"),
                                       failure_prefix + VkService::format_error(error)});
                emit chat_load_failed();
            }
        } catch (const std::exception& error) {
            m_log.log_event(QStringLiteral("load_chats"), vk_failure_log_text(error),
                            QStringLiteral("ERROR"));
            m_seams.boxes->inform({BoxMessage::Kind::Critical, QStringLiteral("Ошибка"),
                                   failure_prefix + vk_failure_text(error)});
            emit chat_load_failed();
        }
    }
    m_gate->end(JobGate::Job::ChatLoad);
}

void Session::set_update_channel(const QString& channel) {
    const QString normalized = _normalize_update_channel(channel);
    if (normalized == m_settings.update_channel)
        return;
    m_settings.update_channel = normalized;
    m_updates->set_channel(normalized);
    settings_file::save(m_settings, m_log);
    emit status_text(
        QStringLiteral("Статус: канал обновлений переключен на ") +
        (normalized == QLatin1String("beta") ? QStringLiteral("бета") : QStringLiteral("релизы")) +
        QLatin1Char('.'));
    m_log.log_event(QStringLiteral("update_channel"),
                    QStringLiteral("update_channel=") + normalized);
}

void Session::keep_window_geometry(const QByteArray& geometry) {
    m_settings.window_geometry = geometry;
    settings_file::save(m_settings, m_log);
}

void Session::keep_results_geometry(const QByteArray& geometry) {
    m_settings.results_geometry = geometry;
    settings_file::save(m_settings, m_log);
}

void Session::stop_session_jobs() {
    m_targets->stop();
    m_bulk->request_stop();
    m_membership->request_stop();
    m_reconciliation->request_stop();
    m_chat_load_waiting = false;
    m_chat_loader->stop();
}

void Session::shut_down() {
    m_targets->stop();
    m_sign_in->shut_down();
    // A running update check would keep the process alive: abort its transfer and join it.
    m_updates->stop();
    m_chat_loader->stop();
    m_membership->shut_down();
    m_reconciliation->shut_down();
}

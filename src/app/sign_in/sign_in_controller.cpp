#include "sign_in_controller.h"

#include "app_paths.h"
#include "auth_child_outcome.h"
#include "event_log.h"
#include "json_file.h"
#include "token_store.h"
#include "vk_endpoints.h"
#include "web_view_child.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTimer>
#include <algorithm>

namespace {

// Only the start of a token is shown: the whole value is a live secret.
constexpr int SHOWN_TOKEN_CHARS = 8;

const QString UNSAVED_TOKEN_NOTE = QStringLiteral(
    "Токен не сохранён: в системе нет хранилища паролей; при следующем запуске потребуется "
    "вход.");

void remove_if_exists(const QString& path) {
    if (QFile::exists(path))
        QFile::remove(path);
}

// True when nothing is left at `path` (a dangling link counts as something).
bool remove_leftover(const QString& path) {
    QFile::remove(path);
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

// The token store's failure says whether the system simply has no store for secrets.
bool secret_store_missing(const std::exception& error) {
    const auto* protection = dynamic_cast<const TokenProtectionError*>(&error);
    if (!protection || !protection->cause())
        return false;
    try {
        std::rethrow_exception(protection->cause());
    } catch (const SecretStoreUnavailableError&) {
        return true;
    } catch (...) {
        return false;
    }
}

struct AuthResult {
    std::optional<QString> token;
    QVariant expires_in = 0;
};

// Reads the child's result file; throws with a readable text when it is unusable.
AuthResult read_auth_result(const QString& path) {
    const QJsonObject object = read_json_object_file(path);
    AuthResult result;
    if (const QJsonValue token = object.value(QStringLiteral("token")); token.isString())
        result.token = token.toString();
    if (object.contains(QStringLiteral("expires_in")))
        result.expires_in = object.value(QStringLiteral("expires_in")).toVariant();
    return result;
}

} // namespace

SignInController::SignInController(QObject* parent, const EventLog& log, WindowSeams seams)
    : QObject(parent), m_log(log), m_seams(seams.completed()) {}

SignInController::~SignInController() {
    shut_down();
}

QString SignInController::auth_url() {
    const QString oauth = vk_oauth_endpoint().url;
    return oauth + QStringLiteral("/authorize?client_id=5760762&display=page&redirect_uri=") +
           oauth + QStringLiteral("/blank.html&scope=1073737727&response_type=token&v=5.131");
}

void SignInController::_set_attempt_running(bool running) {
    m_attempt_running = running;
    emit attempt_running_changed(running);
}

void SignInController::start_auth(bool keep_status_text) {
    if (m_auth_process && m_auth_process->state() != QProcess::NotRunning) {
        m_log.log_event(QStringLiteral("auth_process"),
                        QStringLiteral("Авторизация уже запущена, повторный запуск пропущен."));
        return;
    }
    if (keep_status_text && m_relogin_status_text)
        emit status_text(*std::exchange(m_relogin_status_text, std::nullopt));
    else
        emit status_text(QStringLiteral("Статус: ожидание авторизации..."));

    const QString result_path = AUTH_RESULT_FILE();
    // A result that cannot be removed could be taken for this attempt's: start no child.
    if (!remove_leftover(result_path)) {
        const QString text = QStringLiteral("Ошибка запуска авторизации: не удалось удалить "
                                            "прежний файл результата авторизации.");
        emit status_text(QStringLiteral("Статус: ") + text);
        m_log.log_event(QStringLiteral("auth_process_error"),
                        text + QLatin1Char(' ') + QDir::toNativeSeparators(result_path),
                        QStringLiteral("ERROR"));
        m_relogin_in_progress = false;
        _set_attempt_running(false);
        return;
    }
    const auto [program, arguments] = m_seams.auth_command(auth_url(), result_path);
    m_auth_output_path = result_path;
    m_auth_process_error_text.reset();

    auto* process = new QProcess(this);
    connect(process, &QProcess::finished, this,
            [this, process](int exit_code, QProcess::ExitStatus exit_status) {
                process->deleteLater();
                if (process == m_auth_process || !m_auth_process)
                    _on_auth_process_finished(exit_code, exit_status);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_auth_process)
            _on_auth_process_error(error);
    });
    m_auth_process = process;
    _set_attempt_running(true);
    process->start(program, arguments);
}

void SignInController::cancel_auth() {
    web_view_child::end(m_auth_process);
}

// An open sign-in window would outlive us; end it quietly so the process finishes cleanly.
void SignInController::shut_down() {
    if (!m_auth_process)
        return;
    m_auth_process->disconnect(this);
    web_view_child::end_now(m_auth_process);
}

void SignInController::_end_failed_attempt(const std::optional<QString>& result_path,
                                           const QString& status) {
    // A child that failed may still have written a token; it must not stay on disk.
    if (result_path)
        remove_if_exists(*result_path);
    emit status_text(status);
    m_relogin_in_progress = false;
    _set_attempt_running(false);
}

void SignInController::_on_auth_process_error(QProcess::ProcessError process_error) {
    const char* name = QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(process_error);
    m_auth_process_error_text =
        QStringLiteral("Ошибка запуска авторизации: ") +
        QString::fromLatin1(name ? name : "UnknownError") +
        (m_auth_process ? QStringLiteral(" (") + m_auth_process->errorString() + QLatin1Char(')')
                        : QString());
    if (!m_auth_process || m_auth_process->state() != QProcess::NotRunning)
        return;

    const std::optional<QString> result_path = std::exchange(m_auth_output_path, std::nullopt);
    m_auth_process->deleteLater();
    m_auth_process = nullptr;
    const QString text = *std::exchange(m_auth_process_error_text, std::nullopt);
    m_log.log_event(QStringLiteral("auth_process_error"), text, QStringLiteral("ERROR"));
    _end_failed_attempt(result_path, QStringLiteral("Статус: ") + text);
}

void SignInController::_on_auth_process_finished(int exit_code, QProcess::ExitStatus) {
    const std::optional<QString> result_path = std::exchange(m_auth_output_path, std::nullopt);
    m_auth_process = nullptr;

    if (m_auth_process_error_text) {
        const QString text = *std::exchange(m_auth_process_error_text, std::nullopt);
        m_log.log_event(QStringLiteral("auth_process_error"), text, QStringLiteral("ERROR"));
        _end_failed_attempt(result_path, QStringLiteral("Статус: ") + text);
        return;
    }
    if (const auto failure = auth_child_failure(exit_code, result_path)) {
        m_log.log_event(QStringLiteral("auth_process_finished"), failure->log_message,
                        failure->log_level);
        _end_failed_attempt(result_path, failure->status);
        return;
    }
    if (exit_code != 0) {
        m_log.log_event(QStringLiteral("auth_process_finished"),
                        QStringLiteral("exit_code=%1").arg(exit_code), QStringLiteral("WARN"));
        _end_failed_attempt(
            result_path, QStringLiteral("Статус: авторизация не удалась (код %1).").arg(exit_code));
        return;
    }

    AuthResult result;
    if (result_path && QFile::exists(*result_path)) {
        try {
            result = read_auth_result(*result_path);
        } catch (const std::exception& error) {
            m_log.log_event(QStringLiteral("auth_result_parse"),
                            QStringLiteral("Ошибка чтения результата авторизации: ") +
                                QString::fromUtf8(error.what()),
                            QStringLiteral("ERROR"));
        }
        remove_if_exists(*result_path);
    } else {
        m_log.log_event(QStringLiteral("auth_result"),
                        QStringLiteral("Файл результата авторизации не найден."),
                        QStringLiteral("WARN"));
    }
    m_relogin_in_progress = false;
    _set_attempt_running(false);
    handle_new_auth_token(result.token, result.expires_in);
}

void SignInController::handle_new_auth_token(const std::optional<QString>& new_token,
                                             const QVariant& expires_in) {
    if (!new_token || new_token->isEmpty()) {
        emit status_text(QStringLiteral("Статус: Авторизация не удалась"));
        m_relogin_in_progress = false;
        emit signed_out();
        return;
    }
    // Taken by value: the countdown may end the token while a message box is open.
    const QString taken = *new_token;
    m_token = taken;
    bool note_not_saved = false;
    try {
        m_token_expiration_time = save_token(taken, TOKEN_FILE(), APP_DATA_DIR(), expires_in,
                                             m_seams.token_protector, m_seams.wall_clock);
    } catch (const std::exception& error) {
        const qint64 lifetime = expires_in_seconds(expires_in);
        m_token_expiration_time = lifetime > 0 ? m_seams.wall_clock() + double(lifetime) : 0.0;
        m_log.log_event(QStringLiteral("token_store_save"), QString::fromUtf8(error.what()),
                        QStringLiteral("WARN"));
        if (secret_store_missing(error)) {
            // Nothing the operator can fix now: said once per run, without a box.
            note_not_saved = !std::exchange(m_secret_store_missing_reported, true);
        } else {
            m_seams.boxes->inform(
                {BoxMessage::Kind::Warning, QStringLiteral("Предупреждение"),
                 QStringLiteral("Не удалось безопасно сохранить токен на диске. Текущая "
                                "сессия активна, но после перезапуска потребуется "
                                "повторная авторизация.")});
        }
    }
    // Expired or signed out while the box or the keyring was waited for: that end has
    // been shown already.
    if (m_token != taken)
        return;
    _take_token(QStringLiteral("Статус: авторизован"));
    if (note_not_saved && m_token == taken) {
        emit status_text(UNSAVED_TOKEN_NOTE);
        m_unsaved_token_note_pending = true;
    }
}

QString SignInController::take_unsaved_token_note() {
    return std::exchange(m_unsaved_token_note_pending, false) ? UNSAVED_TOKEN_NOTE : QString();
}

void SignInController::handle_auth_token_on_load(const QString& loaded_token,
                                                 double expiration_time) {
    m_token = loaded_token;
    m_token_expiration_time = expiration_time;
    _take_token(QStringLiteral("Статус: авторизован (токен загружен)"));
}

void SignInController::_take_token(const QString& status) {
    emit token_shown(m_token->left(SHOWN_TOKEN_CHARS) + QStringLiteral("..."));
    emit status_text(status);
    m_vk_service.set_token(*m_token);
    m_relogin_in_progress = false;
    // A countdown stopped by an expiry or a sign-out must watch the new token too.
    if (m_countdown && !m_countdown->isActive())
        m_countdown->start();
    emit signed_in();
}

void SignInController::load_saved_token_on_startup() {
    if (const std::optional<LoadedToken> saved =
            load_token(TOKEN_FILE(), m_seams.token_protector, m_seams.wall_clock))
        handle_auth_token_on_load(saved->token, saved->expiration_time);
    else
        emit signed_out();
}

void SignInController::setup_token_timer() {
    m_countdown = new QTimer(this);
    m_countdown->setObjectName(QStringLiteral("token_countdown_timer"));
    connect(m_countdown, &QTimer::timeout, this, [this] { update_token_timer_display(); });
    m_countdown->start(1000);
}

void SignInController::update_token_timer_display() {
    if (!m_token_expiration_time) {
        emit countdown_text(QStringLiteral("Срок действия токена: Н/Д"));
        return;
    }
    if (*m_token_expiration_time == 0) {
        emit countdown_text(QStringLiteral("Срок действия: Бессрочно"));
        return;
    }
    // Beyond 100 years counts as 100 years, which keeps the cast to whole seconds defined.
    const double left = *m_token_expiration_time - m_seams.wall_clock();
    const qint64 remaining =
        left >= 1.0 ? qint64(std::min(left, double(MAX_TOKEN_LIFETIME_SECONDS))) : 0;
    if (remaining <= 0) {
        _end_expired_session();
        return;
    }
    emit countdown_text(QStringLiteral("Срок: %1ч %2м %3с")
                            .arg(remaining / 3600, 2, 10, QLatin1Char('0'))
                            .arg(remaining / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(remaining % 60, 2, 10, QLatin1Char('0')));
}

void SignInController::_end_expired_session() {
    emit countdown_text(QStringLiteral("Срок действия истек!"));
    if (m_countdown && m_countdown->isActive())
        m_countdown->stop();
    m_token.reset();
    m_token_expiration_time.reset();
    m_vk_service.clear();
    emit signed_out();
    emit status_text(QStringLiteral("Статус: Срок действия истек, авторизуйтесь заново."));
    emit token_shown(QString());
}

// A sign-in whose window went away before reading its result leaves the token there in
// clear text; nothing may read the data folder before it is gone.
void SignInController::remove_leftover_auth_result() {
    QFile leftover(AUTH_RESULT_FILE());
    if (!leftover.exists())
        return;
    const QString context = QStringLiteral("auth_result_leftover");
    if (leftover.remove())
        m_log.log_event(context,
                        QStringLiteral("Удалён файл результата авторизации, оставшийся от "
                                       "прошлого запуска."),
                        QStringLiteral("WARN"));
    else
        m_log.log_event(context,
                        QStringLiteral("Не удалось удалить файл результата авторизации, "
                                       "оставшийся от прошлого запуска: ") +
                            leftover.errorString(),
                        QStringLiteral("WARN"));
}

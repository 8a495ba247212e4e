#include "app_paths.h"
#include "auth_child_outcome.h"
#include "json_file.h"
#include "token_store.h"
#include "vk_endpoints.h"
#include "vu_zidu_vevuvuv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaEnum>
#include <QTimer>
#include <algorithm>

namespace {

// Only the start of a token is shown: the whole value is a live secret.
constexpr int SHOWN_TOKEN_CHARS = 8;

// How long a child asked to close its window may take before it is killed.
constexpr int CANCEL_GRACE_MS = 5000;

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

QString VuZiduVevuvuv::auth_url() {
    const QString oauth = vk_oauth_endpoint().url;
    return oauth + QStringLiteral("/authorize?client_id=5760762&display=page&redirect_uri=") +
           oauth + QStringLiteral("/blank.html&scope=1073737727&response_type=token&v=5.131");
}

std::pair<QString, QStringList> VuZiduVevuvuv::_build_auth_command(const QString& url,
                                                                   const QString& output_path) {
    return VkService::build_auth_command(url, output_path);
}

void VuZiduVevuvuv::start_auth(bool keep_status_text) {
    if (auth_process && auth_process->state() != QProcess::NotRunning) {
        _log_event(QStringLiteral("auth_process"),
                   QStringLiteral("Авторизация уже запущена, повторный запуск пропущен."));
        return;
    }
    if (keep_status_text && _relogin_status_text) {
        status_label->setText(*_relogin_status_text);
        _relogin_status_text.reset();
    } else {
        status_label->setText(QStringLiteral("Статус: ожидание авторизации..."));
    }

    const QString result_path = AUTH_RESULT_FILE();
    // A result that cannot be removed could be taken for this attempt's: start no child.
    if (!remove_leftover(result_path)) {
        const QString text = QStringLiteral("Ошибка запуска авторизации: не удалось удалить "
                                            "прежний файл результата авторизации.");
        status_label->setText(QStringLiteral("Статус: ") + text);
        _log_event(QStringLiteral("auth_process_error"),
                   text + QLatin1Char(' ') + QDir::toNativeSeparators(result_path),
                   QStringLiteral("ERROR"));
        _auth_relogin_in_progress = false;
        set_ui_state(token.has_value());
        return;
    }
    const auto [program, arguments] = _build_auth_command(auth_url(), result_path);
    auth_output_path = result_path;
    _auth_process_error_text.reset();

    auto* process = new QProcess(this);
    connect(process, &QProcess::finished, this,
            [this, process](int exit_code, QProcess::ExitStatus exit_status) {
                process->deleteLater();
                if (process == auth_process || !auth_process)
                    _on_auth_process_finished(exit_code, exit_status);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == auth_process)
            _on_auth_process_error(error);
    });
    auth_process = process;
    _set_auth_ui_state(true);
    process->start(program, arguments);
}

void VuZiduVevuvuv::cancel_auth() {
    QProcess* process = auth_process;
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    QTimer::singleShot(CANCEL_GRACE_MS, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

void VuZiduVevuvuv::_on_auth_process_error(QProcess::ProcessError process_error) {
    const char* name = QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(process_error);
    _auth_process_error_text =
        QStringLiteral("Ошибка запуска авторизации: ") +
        QString::fromLatin1(name ? name : "UnknownError") +
        (auth_process ? QStringLiteral(" (") + auth_process->errorString() + QLatin1Char(')')
                      : QString());
    if (!auth_process || auth_process->state() != QProcess::NotRunning)
        return;

    const std::optional<QString> result_path = std::exchange(auth_output_path, std::nullopt);
    auth_process->deleteLater();
    auth_process = nullptr;
    _set_auth_ui_state(false);
    status_label->setText(QStringLiteral("Статус: ") + *_auth_process_error_text);
    _log_event(QStringLiteral("auth_process_error"), *_auth_process_error_text,
               QStringLiteral("ERROR"));
    _auth_process_error_text.reset();
    _auth_relogin_in_progress = false;
    set_ui_state(token.has_value());
    if (result_path)
        remove_if_exists(*result_path);
}

void VuZiduVevuvuv::_on_auth_process_finished(int exit_code, QProcess::ExitStatus) {
    const std::optional<QString> result_path = std::exchange(auth_output_path, std::nullopt);
    auth_process = nullptr;
    _set_auth_ui_state(false);

    const auto end_failed_attempt = [this, &result_path](const QString& status) {
        // A child that failed may still have written a token; it must not stay on disk.
        if (result_path)
            remove_if_exists(*result_path);
        status_label->setText(status);
        _auth_relogin_in_progress = false;
        set_ui_state(token.has_value());
    };
    if (_auth_process_error_text) {
        const QString text = *std::exchange(_auth_process_error_text, std::nullopt);
        _log_event(QStringLiteral("auth_process_error"), text, QStringLiteral("ERROR"));
        end_failed_attempt(QStringLiteral("Статус: ") + text);
        return;
    }
    if (const auto failure = auth_child_failure(exit_code, result_path)) {
        _log_event(QStringLiteral("auth_process_finished"), failure->log_message,
                   failure->log_level);
        end_failed_attempt(failure->status);
        return;
    }
    if (exit_code != 0) {
        _log_event(QStringLiteral("auth_process_finished"),
                   QStringLiteral("exit_code=%1").arg(exit_code), QStringLiteral("WARN"));
        end_failed_attempt(
            QStringLiteral("Статус: авторизация не удалась (код %1).").arg(exit_code));
        return;
    }

    AuthResult result;
    if (result_path && QFile::exists(*result_path)) {
        try {
            result = read_auth_result(*result_path);
        } catch (const std::exception& error) {
            _log_event(QStringLiteral("auth_result_parse"),
                       QStringLiteral("Ошибка чтения результата авторизации: ") +
                           QString::fromUtf8(error.what()),
                       QStringLiteral("ERROR"));
        }
        remove_if_exists(*result_path);
    } else {
        _log_event(QStringLiteral("auth_result"),
                   QStringLiteral("Файл результата авторизации не найден."),
                   QStringLiteral("WARN"));
    }
    _auth_relogin_in_progress = false;
    handle_new_auth_token(result.token, result.expires_in);
}

void VuZiduVevuvuv::handle_new_auth_token(const std::optional<QString>& new_token,
                                          const QVariant& expires_in) {
    if (!new_token || new_token->isEmpty()) {
        status_label->setText(QStringLiteral("Статус: Авторизация не удалась"));
        set_ui_state(false);
        _auth_relogin_in_progress = false;
        return;
    }
    // Taken by value: the countdown may end the token while a message box is open.
    const QString taken = *new_token;
    token = taken;
    bool note_not_saved = false;
    try {
        token_expiration_time = save_token(taken, TOKEN_FILE(), APP_DATA_DIR(), expires_in,
                                           _token_protector, _wall_clock);
    } catch (const std::exception& error) {
        const qint64 lifetime = expires_in_seconds(expires_in);
        token_expiration_time = lifetime > 0 ? _wall_clock() + double(lifetime) : 0.0;
        _log_event(QStringLiteral("token_store_save"), QString::fromUtf8(error.what()),
                   QStringLiteral("WARN"));
        if (secret_store_missing(error)) {
            // Nothing the operator can fix now: said once per run, without a box.
            note_not_saved = !std::exchange(_secret_store_missing_reported, true);
        } else {
            QMessageBox::warning(
                this, QStringLiteral("Предупреждение"),
                QStringLiteral("Не удалось безопасно сохранить токен на диске. Текущая "
                               "сессия активна, но после перезапуска потребуется "
                               "повторная авторизация."));
        }
    }
    // Expired or signed out while the box or the keyring was waited for: that end has
    // been shown already.
    if (token != taken)
        return;
    _take_token(QStringLiteral("Статус: авторизован"));
    if (note_not_saved && token == taken)
        status_label->setText(QStringLiteral("Токен не сохранён: в системе нет хранилища "
                                             "паролей; при следующем запуске потребуется вход."));
}

void VuZiduVevuvuv::handle_auth_token_on_load(const QString& loaded_token, double expiration_time) {
    token = loaded_token;
    token_expiration_time = expiration_time;
    _take_token(QStringLiteral("Статус: авторизован (токен загружен)"));
}

void VuZiduVevuvuv::_take_token(const QString& status_text) {
    token_input->setText(token->left(SHOWN_TOKEN_CHARS) + QStringLiteral("..."));
    status_label->setText(status_text);
    vk_service.set_token(*token);
    vk_session = vk_service.session();
    vk = vk_service.api();
    set_ui_state(true);
    _auth_relogin_in_progress = false;
    // A countdown stopped by an expiry or a sign-out must watch the new token too.
    if (token_countdown_timer && !token_countdown_timer->isActive())
        token_countdown_timer->start();
    // Once control is back in the event loop: at start-up the window is shown first.
    QTimer::singleShot(0, this, [this, session = vk] {
        if (vk && vk == session)
            load_chats();
    });
}

void VuZiduVevuvuv::load_saved_token_on_startup() {
    if (const std::optional<LoadedToken> saved =
            load_token(TOKEN_FILE(), _token_protector, _wall_clock))
        handle_auth_token_on_load(saved->token, saved->expiration_time);
    else
        set_ui_state(false);
}

void VuZiduVevuvuv::setup_token_timer() {
    token_countdown_timer = new QTimer(this);
    connect(token_countdown_timer, &QTimer::timeout, this,
            [this] { update_token_timer_display(); });
    token_countdown_timer->start(1000);
}

void VuZiduVevuvuv::update_token_timer_display() {
    if (!token_expiration_time) {
        token_timer_label->setText(QStringLiteral("Срок действия токена: Н/Д"));
        return;
    }
    if (*token_expiration_time == 0) {
        token_timer_label->setText(QStringLiteral("Срок действия: Бессрочно"));
        return;
    }
    // Beyond 100 years counts as 100 years, which keeps the cast to whole seconds defined.
    const double left = *token_expiration_time - _wall_clock();
    const qint64 remaining =
        left >= 1.0 ? qint64(std::min(left, double(MAX_TOKEN_LIFETIME_SECONDS))) : 0;
    if (remaining <= 0) {
        token_timer_label->setText(QStringLiteral("Срок действия истек!"));
        if (token_countdown_timer && token_countdown_timer->isActive())
            token_countdown_timer->stop();
        set_ui_state(false);
        status_label->setText(QStringLiteral("Статус: Срок действия истек, авторизуйтесь заново."));
        token.reset();
        token_expiration_time.reset();
        token_input->clear();
        return;
    }
    token_timer_label->setText(QStringLiteral("Срок: %1ч %2м %3с")
                                   .arg(remaining / 3600, 2, 10, QLatin1Char('0'))
                                   .arg(remaining / 60 % 60, 2, 10, QLatin1Char('0'))
                                   .arg(remaining % 60, 2, 10, QLatin1Char('0')));
}

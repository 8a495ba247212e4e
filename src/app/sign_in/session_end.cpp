#include "app_paths.h"
#include "event_log.h"
#include "sign_in_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

constexpr int CACHE_REMOVAL_ATTEMPTS = 5;
constexpr double CACHE_REMOVAL_PAUSE_SECONDS = 0.2;

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Removes a directory tree; empty text on success, else what went wrong.
QString remove_tree(const QString& path) {
    std::error_code error;
    std::filesystem::remove_all(fs_path(path), error);
    if (!error && !QFileInfo::exists(path))
        return {};
    return QStringLiteral("%1: %2").arg(
        QDir::toNativeSeparators(path),
        QString::fromLocal8Bit(error ? error.message() : "still present"));
}

// What a sign-out deletes, as far as it exists now.
QStringList present_session_files() {
    QStringList present;
    for (const QString& path : {TOKEN_FILE(), WEBVIEW_PROFILE_DIR(), WEB_ENGINE_CACHE_DIR()}) {
        if (QFileInfo::exists(path))
            present << path;
    }
    return present;
}

void write_cleanup_marker() {
    QDir().mkpath(APP_DATA_DIR());
    QSaveFile marker(CACHE_CLEANUP_MARKER());
    if (!marker.open(QIODevice::WriteOnly) || marker.write("pending") != 7 || !marker.commit())
        throw std::runtime_error(marker.errorString().toStdString());
}

} // namespace

bool SignInController::_handle_vk_api_error(const QString& context, const VkApiError& exc,
                                            const QString& action_name) {
    m_log.log_error(context, exc);
    if (!VkService::is_auth_error(exc))
        return false;
    _force_relogin(exc, action_name.isEmpty() ? context : action_name);
    return true;
}

void SignInController::_force_relogin(const VkApiError& exc, const QString& action_name) {
    const double now = m_seams.monotonic_clock();
    if (m_relogin_in_progress) {
        m_log.log_event(QStringLiteral("force_relogin_skip"),
                        QStringLiteral("already_in_progress action=") + action_name,
                        QStringLiteral("WARN"));
        return;
    }
    // No re-login has gone ahead yet in this run: nothing to back off from.
    const double elapsed = now - m_last_relogin_ts;
    if (m_last_relogin_ts > 0.0 && elapsed < AUTH_RELOGIN_BACKOFF_SECONDS) {
        const int wait_seconds = int(std::floor(AUTH_RELOGIN_BACKOFF_SECONDS - elapsed)) + 1;
        emit status_text(
            QStringLiteral("Статус: повторная авторизация через %1 сек.").arg(wait_seconds));
        m_log.log_event(QStringLiteral("force_relogin_backoff"),
                        QStringLiteral("action=%1; wait=%2s").arg(action_name).arg(wait_seconds),
                        QStringLiteral("WARN"));
        return;
    }
    m_relogin_in_progress = true;
    m_last_relogin_ts = now;

    const std::optional<int> code = VkService::vk_error_code(exc);
    const QString error_text = VkService::format_error(exc);
    m_log.log_event(
        QStringLiteral("force_relogin"),
        QStringLiteral("action=%1; code=%2; message=%3")
            .arg(action_name, code ? QString::number(*code) : QStringLiteral("none"), error_text),
        QStringLiteral("WARN"));
    _clear_auth_state();
    m_relogin_status_text = QStringLiteral("Статус: Токен отозван VK, выполните повторный вход.");
    m_seams.boxes->inform({BoxMessage::Kind::Warning,
                           QStringLiteral("Требуется повторная авторизация"),
                           QStringLiteral("Во время %1 получена ошибка авторизации:\n%2\n\n"
                                          "Сейчас откроется окно авторизации VK.")
                               .arg(action_name, error_text)});
    start_auth(true);
}

void SignInController::_clear_auth_state(bool stop_timer, bool remove_token_file) {
    m_token.reset();
    m_token_expiration_time.reset();
    m_vk_service.clear();
    emit token_shown(QString());
    if (stop_timer && m_countdown && m_countdown->isActive())
        m_countdown->stop();
    emit countdown_text(QStringLiteral("Срок действия токена: Н/Д"));
    // Every job that used the session stops before the status says it is over.
    emit signed_out();
    emit status_text(QStringLiteral("Статус: не авторизован"));
    if (remove_token_file && QFile::exists(TOKEN_FILE()))
        QFile::remove(TOKEN_FILE());
}

void SignInController::logout_and_clear() {
    QString question =
        QStringLiteral("Вы уверены, что хотите выйти и удалить сохраненный токен и кэш?");
    // A job under way stops with the session; say so before the operator agrees, and let a
    // hasty Enter keep it going.
    const QString note = m_sign_out_note ? m_sign_out_note() : QString();
    question.prepend(note);
    const int yes = 0;
    const int no = 1;
    if (m_seams.boxes->choose(
            {BoxMessage::Kind::Question, QStringLiteral("Подтверждение выхода"), question},
            {QStringLiteral("Да"), QStringLiteral("Нет")}, note.isEmpty() ? yes : no, no) != yes)
        return;
    const QStringList present = present_session_files();
    _clear_auth_state(true, true);
    try {
        _try_remove_web_cache();
    } catch (const std::exception& error) {
        m_log.log_event(QStringLiteral("logout_and_clear"),
                        QStringLiteral("Cache cleanup failed: ") + QString::fromUtf8(error.what()),
                        QStringLiteral("WARN"));
    }
    QStringList removed;
    for (const QString& path : present) {
        if (!QFileInfo::exists(path))
            removed << QFileInfo(path).fileName();
    }
    m_log.log_event(QStringLiteral("logout"),
                    QStringLiteral("removed: ") +
                        (removed.isEmpty() ? QStringLiteral("nothing") : removed.join(u", ")));
}

// The sign-in window's profile holds VK's session cookies: a sign-out that kept it would
// sign the next sign-in straight back into the same account.
void SignInController::_try_remove_web_cache() {
    QStringList errors;
    for (const QString& dir : {WEBVIEW_PROFILE_DIR(), WEB_ENGINE_CACHE_DIR()}) {
        if (!QFileInfo::exists(dir))
            continue;
        QString last_error;
        for (int attempt = 0; attempt < CACHE_REMOVAL_ATTEMPTS; ++attempt) {
            last_error = remove_tree(dir);
            if (last_error.isEmpty())
                break;
            m_seams.sleeper(CACHE_REMOVAL_PAUSE_SECONDS);
        }
        if (!last_error.isEmpty())
            errors << last_error;
    }
    if (errors.isEmpty())
        return;
    write_cleanup_marker();
    throw std::runtime_error(errors.join(u"; ").toStdString());
}

void SignInController::_cleanup_cache_if_needed() {
    if (!QFileInfo::exists(CACHE_CLEANUP_MARKER()))
        return;
    try {
        _try_remove_web_cache();
        if (QFileInfo::exists(CACHE_CLEANUP_MARKER()) && !QFile::remove(CACHE_CLEANUP_MARKER()))
            throw std::runtime_error(
                "cannot delete " + QDir::toNativeSeparators(CACHE_CLEANUP_MARKER()).toStdString());
    } catch (const std::exception& error) {
        // Runs before the log exists, so the failure goes to standard output.
        std::printf("%s\n", (QStringLiteral("Ошибка отложенной очистки кэша: ") +
                             QString::fromUtf8(error.what()))
                                .toLocal8Bit()
                                .constData());
        std::fflush(stdout);
    }
}

#include "app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace {

struct DataPaths {
    QString app_data_dir;
    QString token_file;
    QString settings_file;
    QString web_engine_cache_dir;
    QString webview_profile_dir;
    QString cache_cleanup_marker;
    QString log_file;
    QString log_backup_file;
    QString auth_result_file;
    QString captcha_result_file;
};

DataPaths& paths() {
    static DataPaths instance;
    return instance;
}

QString join(const QString& dir, const QString& name) {
    return QDir::toNativeSeparators(QDir(dir).filePath(name));
}

} // namespace

QString default_app_data_base() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void fix_data_paths(const QString& base_location) {
    DataPaths& p = paths();
    p.app_data_dir = join(base_location, QString::fromLatin1(DATA_DIR_NAME));
    p.token_file = join(p.app_data_dir, QStringLiteral("token.json"));
    p.settings_file = join(p.app_data_dir, QStringLiteral("settings.json"));
    p.web_engine_cache_dir = join(p.app_data_dir, QStringLiteral("web_engine_cache"));
    p.webview_profile_dir = join(p.app_data_dir, QStringLiteral("webview_profile"));
    p.cache_cleanup_marker = join(p.app_data_dir, QStringLiteral("pending_cache_cleanup"));
    p.log_file = join(p.app_data_dir, QStringLiteral("app.log"));
    p.log_backup_file = join(p.app_data_dir, QStringLiteral("app.log.1"));
    p.auth_result_file = join(p.app_data_dir, QStringLiteral("auth_result.json"));
    p.captcha_result_file = join(p.app_data_dir, QStringLiteral("captcha_result.json"));
}

const QString& APP_DATA_DIR() {
    return paths().app_data_dir;
}
const QString& TOKEN_FILE() {
    return paths().token_file;
}
const QString& SETTINGS_FILE() {
    return paths().settings_file;
}
const QString& WEB_ENGINE_CACHE_DIR() {
    return paths().web_engine_cache_dir;
}
const QString& WEBVIEW_PROFILE_DIR() {
    return paths().webview_profile_dir;
}
const QString& CACHE_CLEANUP_MARKER() {
    return paths().cache_cleanup_marker;
}
const QString& LOG_FILE() {
    return paths().log_file;
}
const QString& LOG_BACKUP_FILE() {
    return paths().log_backup_file;
}
const QString& AUTH_RESULT_FILE() {
    return paths().auth_result_file;
}
const QString& CAPTCHA_RESULT_FILE() {
    return paths().captcha_result_file;
}

QString UPDATE_REPOSITORY_URL() {
    return QStringLiteral(UPDATE_REPOSITORY_URL_VALUE);
}

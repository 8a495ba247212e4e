#pragma once

#include <QString>

// Where the program keeps its files, fixed once at start before the command line is read.

inline constexpr char DATA_DIR_NAME[] = "QuillmarVUZiduVevuvuv";

// The per-user application-data folder as Qt reports it before any application or
// organization name is set (so Qt adds no sub-folder of its own).
QString default_app_data_base();
// Fixes every path below under base_location/QuillmarVUZiduVevuvuv. Tests pass a temporary folder.
void fix_data_paths(const QString& base_location);

const QString& APP_DATA_DIR();
const QString& TOKEN_FILE();
const QString& SETTINGS_FILE();
const QString& WEB_ENGINE_CACHE_DIR();
// webview_profile, the sign-in window's browser profile (VK's cookies and storage).
const QString& WEBVIEW_PROFILE_DIR();
const QString& CACHE_CLEANUP_MARKER();
const QString& LOG_FILE();
const QString& LOG_BACKUP_FILE();
// auth_result.json, written by the authorization child.
const QString& AUTH_RESULT_FILE();
// captcha_result.json, written by the same child for VK's captcha page (its success_token).
const QString& CAPTCHA_RESULT_FILE();

inline constexpr qint64 LOG_MAX_BYTES = 1048576;
inline constexpr double AUTH_RELOGIN_BACKOFF_SECONDS = 5.0;
inline constexpr char UPDATE_REPOSITORY[] = "";
inline constexpr char UPDATE_CHANNEL_DEFAULT[] = "stable";
inline constexpr int UPDATE_REQUEST_TIMEOUT = 8;

// The built-in repository address (a build setting; empty by default).
QString UPDATE_REPOSITORY_URL();

#include "app_paths.h"
#include "json_file.h"
#include "json_writer.h"
#include "update_service.h"
#include "vu_zidu_vevuvuv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSaveFile>
#include <stdexcept>

namespace {

// The values that count as "no channel given" rather than as a broken file.
bool is_empty_json_value(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return !value.toBool();
    case QJsonValue::Double:
        return value.toDouble() == 0.0;
    case QJsonValue::String:
        return value.toString().isEmpty();
    case QJsonValue::Array:
        return value.toArray().isEmpty();
    case QJsonValue::Object:
        return value.toObject().isEmpty();
    }
    return false;
}

// The channel stored in settings.json; throws with a readable text when the file is unusable.
QString read_channel(const QString& path) {
    const QJsonValue value = read_json_object_file(path).value(QStringLiteral("update_channel"));
    if (is_empty_json_value(value))
        return {};
    if (!value.isString())
        throw std::runtime_error("update_channel is not a string");
    return value.toString();
}

// One event, one line: a text from outside (a VK message, a chat title) cannot start a
// line of its own that would pass for another event.
QString single_line(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

} // namespace

void VuZiduVevuvuv::_ensure_log_dir() {
    QDir().mkpath(APP_DATA_DIR());
}

void VuZiduVevuvuv::_load_settings() {
    update_channel = QString::fromLatin1(UPDATE_CHANNEL_DEFAULT);
    if (!QFileInfo::exists(SETTINGS_FILE()))
        return;
    try {
        update_channel = _normalize_update_channel(read_channel(SETTINGS_FILE()));
    } catch (const std::exception& error) {
        _log_event(QStringLiteral("settings_load"),
                   QStringLiteral("Ошибка загрузки настроек: ") + QString::fromUtf8(error.what()),
                   QStringLiteral("WARN"));
    }
}

void VuZiduVevuvuv::_save_settings() {
    QString error;
    if (!QDir().mkpath(APP_DATA_DIR())) {
        error = QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(APP_DATA_DIR()));
    } else {
        QSaveFile file(SETTINGS_FILE());
        const QByteArray content =
            json_writer::indented({{QStringLiteral("update_channel"), update_channel}},
                                  json_writer::platform_line_break());
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
            !file.commit())
            error = file.errorString();
    }
    if (!error.isEmpty())
        _log_event(QStringLiteral("settings_save"),
                   QStringLiteral("Ошибка сохранения настроек: ") + error, QStringLiteral("WARN"));
}

void VuZiduVevuvuv::set_update_channel(const QString& channel) {
    const QString normalized = _normalize_update_channel(channel);
    if (normalized == update_channel)
        return;
    update_channel = normalized;
    _save_settings();
    status_label->setText(
        QStringLiteral("Статус: канал обновлений переключен на ") +
        (normalized == QLatin1String("beta") ? QStringLiteral("бета") : QStringLiteral("релизы")) +
        QLatin1Char('.'));
    _log_event(QStringLiteral("update_channel"), QStringLiteral("update_channel=") + normalized);
}

QString VuZiduVevuvuv::_normalize_update_channel(const QString& value) {
    return ::_normalize_update_channel(value);
}

void VuZiduVevuvuv::_log(const QString& level, const QString& context, const QString& message) {
    // Logging never disturbs the operator: every failure here just loses the line.
    QDir().mkpath(APP_DATA_DIR());
    _rotate_log_if_needed();
    const QString line =
        QStringLiteral("[%1] [%2] %3: %4")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 level, context, single_line(message));
    QFile file(LOG_FILE());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + json_writer::platform_line_break());
}

void VuZiduVevuvuv::_log_event(const QString& context, const QString& message,
                               const QString& level) {
    _log(level, context, message);
}

void VuZiduVevuvuv::_log_error(const QString& context, const VkApiError& error) {
    _log(QStringLiteral("ERROR"), context, _format_vk_error(error));
}

void VuZiduVevuvuv::_rotate_log_if_needed() {
    const QFileInfo log(LOG_FILE());
    if (!log.exists() || log.size() < LOG_MAX_BYTES)
        return;
    QFile::remove(LOG_BACKUP_FILE());
    QFile::rename(LOG_FILE(), LOG_BACKUP_FILE());
}

#include "settings_file.h"

#include "app_paths.h"
#include "event_log.h"
#include "json_file.h"
#include "json_writer.h"
#include "update_service.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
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

} // namespace

namespace settings_file {

QString load_update_channel(const EventLog& log) {
    if (!QFileInfo::exists(SETTINGS_FILE()))
        return QString::fromLatin1(UPDATE_CHANNEL_DEFAULT);
    try {
        return _normalize_update_channel(read_channel(SETTINGS_FILE()));
    } catch (const std::exception& error) {
        log.log_event(QStringLiteral("settings_load"),
                      QStringLiteral("Ошибка загрузки настроек: ") +
                          QString::fromUtf8(error.what()),
                      QStringLiteral("WARN"));
    }
    return QString::fromLatin1(UPDATE_CHANNEL_DEFAULT);
}

void save_update_channel(const QString& channel, const EventLog& log) {
    QString error;
    if (!QDir().mkpath(APP_DATA_DIR())) {
        error = QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(APP_DATA_DIR()));
    } else {
        QSaveFile file(SETTINGS_FILE());
        const QByteArray content =
            json_writer::indented({{QStringLiteral("update_channel"), channel}},
                                  json_writer::platform_line_break());
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
            !file.commit())
            error = file.errorString();
    }
    if (!error.isEmpty())
        log.log_event(QStringLiteral("settings_save"),
                      QStringLiteral("Ошибка сохранения настроек: ") + error,
                      QStringLiteral("WARN"));
}

} // namespace settings_file

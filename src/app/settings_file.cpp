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

// The channel stored in settings.json; throws with a readable text when it is unusable.
QString read_channel(const QJsonObject& settings) {
    const QJsonValue value = settings.value(QStringLiteral("update_channel"));
    if (is_empty_json_value(value))
        return {};
    if (!value.isString())
        throw std::runtime_error("update_channel is not a string");
    return value.toString();
}

} // namespace

namespace settings_file {

namespace {

const QString CHANNEL_KEY = QStringLiteral("update_channel");
const QString WINDOW_GEOMETRY_KEY = QStringLiteral("window_geometry");
const QString RESULTS_GEOMETRY_KEY = QStringLiteral("results_geometry");
const QString POSTPONED_UPDATE_KEY = QStringLiteral("postponed_update");
const QString SKIPPED_UPDATE_KEY = QStringLiteral("skipped_update");

QByteArray geometry_of(const QJsonObject& settings, const QString& key) {
    return QByteArray::fromBase64(settings.value(key).toString().toLatin1());
}

} // namespace

Settings load(const EventLog& log) {
    Settings settings{QString::fromLatin1(UPDATE_CHANNEL_DEFAULT), {}, {}, {}, {}};
    if (!QFileInfo::exists(SETTINGS_FILE()))
        return settings;
    try {
        const QJsonObject stored = read_json_object_file(SETTINGS_FILE());
        settings.window_geometry = geometry_of(stored, WINDOW_GEOMETRY_KEY);
        settings.results_geometry = geometry_of(stored, RESULTS_GEOMETRY_KEY);
        settings.postponed_update = stored.value(POSTPONED_UPDATE_KEY).toString();
        settings.skipped_update = stored.value(SKIPPED_UPDATE_KEY).toString();
        settings.update_channel = _normalize_update_channel(read_channel(stored));
    } catch (const std::exception& error) {
        log.log_event(QStringLiteral("settings_load"),
                      QStringLiteral("Ошибка загрузки настроек: ") +
                          QString::fromUtf8(error.what()),
                      QStringLiteral("WARN"));
    }
    return settings;
}

void save(const Settings& settings, const EventLog& log) {
    json_writer::Members members{{CHANNEL_KEY, settings.update_channel}};
    if (!settings.window_geometry.isEmpty())
        members.append({WINDOW_GEOMETRY_KEY, QString::fromLatin1(settings.window_geometry.toBase64())});
    if (!settings.results_geometry.isEmpty())
        members.append(
            {RESULTS_GEOMETRY_KEY, QString::fromLatin1(settings.results_geometry.toBase64())});
    if (!settings.postponed_update.isEmpty())
        members.append({POSTPONED_UPDATE_KEY, settings.postponed_update});
    if (!settings.skipped_update.isEmpty())
        members.append({SKIPPED_UPDATE_KEY, settings.skipped_update});
    QString error;
    if (!QDir().mkpath(APP_DATA_DIR())) {
        error = QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(APP_DATA_DIR()));
    } else {
        QSaveFile file(SETTINGS_FILE());
        const QByteArray content =
            json_writer::indented(members, json_writer::platform_line_break());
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

#include "event_log.h"

#include "app_paths.h"
#include "json_writer.h"
#include "vk_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// One event, one line: a text from outside (a VK message, a chat title) cannot start a
// line of its own that would pass for another event.
QString single_line(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

} // namespace

void EventLog::log(const QString& level, const QString& context, const QString& message) const {
    // Logging never disturbs the operator: every failure here just loses the line.
    QDir().mkpath(APP_DATA_DIR());
    rotate_if_needed();
    const QString line =
        QStringLiteral("[%1] [%2] %3: %4")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 level, context, single_line(message));
    QFile file(LOG_FILE());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + json_writer::platform_line_break());
}

void EventLog::log_event(const QString& context, const QString& message,
                         const QString& level) const {
    log(level, context, message);
}

void EventLog::log_error(const QString& context, const VkApiError& error) const {
    log(QStringLiteral("ERROR"), context, VkService::format_error(error));
}

void EventLog::rotate_if_needed() const {
    const QFileInfo log(LOG_FILE());
    if (!log.exists() || log.size() < LOG_MAX_BYTES)
        return;
    QFile::remove(LOG_BACKUP_FILE());
    QFile::rename(LOG_FILE(), LOG_BACKUP_FILE());
}

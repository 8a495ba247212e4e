#pragma once

#include <QString>

class VkApiError;

// The program's event log, app.log in the data folder: one line an event,
// "[time] [LEVEL] context: message", rotated to app.log.1 at LOG_MAX_BYTES.
// Every subsystem logs through it; a line that cannot be written is lost quietly.
class EventLog {
public:
    void log(const QString& level, const QString& context, const QString& message) const;
    void log_event(const QString& context, const QString& message,
                   const QString& level = QStringLiteral("INFO")) const;
    // ERROR with VK's own words for the error.
    void log_error(const QString& context, const VkApiError& error) const;

private:
    void rotate_if_needed() const;
};

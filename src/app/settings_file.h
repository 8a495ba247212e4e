#pragma once

#include <QString>

class EventLog;

// settings.json: the update channel. A file that cannot be read or written costs a WARN
// line, never the start.
namespace settings_file {

// The stored channel, normalized; the default when the file is missing or unusable.
QString load_update_channel(const EventLog& log);
void save_update_channel(const QString& channel, const EventLog& log);

} // namespace settings_file

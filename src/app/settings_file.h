#pragma once

#include <QByteArray>
#include <QString>

class EventLog;

// settings.json: the update channel, and where the windows were last. A file that cannot be
// read or written costs a WARN line, never the start; a window position that cannot be read
// is just not restored.
namespace settings_file {

struct Settings {
    QString update_channel;
    // QWidget::saveGeometry of the main window and of the results window; empty: none kept.
    QByteArray window_geometry;
    QByteArray results_geometry;
};

// The stored settings, the channel normalized (the default when missing or unusable).
Settings load(const EventLog& log);
// Writes every member; the geometries only when there are any.
void save(const Settings& settings, const EventLog& log);

} // namespace settings_file

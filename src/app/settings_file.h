#pragma once

#include <QByteArray>
#include <QString>

class EventLog;

// settings.json: the update channel, where the windows were last, and the releases the
// operator declined. A file that cannot be read or written costs a WARN line, never the start;
// a window position that cannot be read is just not restored.
namespace settings_file {

struct Settings {
    QString update_channel;
    // QWidget::saveGeometry of the main window and of the results window; empty: none kept.
    QByteArray window_geometry;
    QByteArray results_geometry;
    // The releases the operator answered "Позже" and "Пропустить эту версию" for; empty: none.
    QString postponed_update;
    QString skipped_update;
};

// The stored settings, the channel normalized (the default when missing or unusable).
Settings load(const EventLog& log);
// Writes every member; the geometries and the declined releases only when there are any.
void save(const Settings& settings, const EventLog& log);

} // namespace settings_file

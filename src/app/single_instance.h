#pragma once

#include <QFileSystemWatcher>
#include <QLockFile>
#include <QObject>
#include <QString>

// One program per data folder. The first start holds a lock in the folder; a later start
// leaves a request beside it, which the first one watches, and ends. A lock left by a
// program that died is taken over, since its process is gone.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString& data_dir, QObject* parent = nullptr);

    // True when this process may go on: it holds the lock, or no lock can be made in the
    // folder at all (a start is never refused for that). False when another program holds
    // it; that one has then been asked to show its window.
    bool claim();

signals:
    // A later start asked for this program's window.
    void window_requested();

private:
    bool left_by_a_dead_program_with_this_pid();
    void ask_holder_for_window();
    void watch_requests();
    void _on_request_changed();
    void _take_request();

    const QString m_request_file;
    QLockFile m_lock;
    QFileSystemWatcher m_watcher;
    // When this program started, in ms since the epoch: older requests were for another.
    const qint64 m_started_at;
    QByteArray m_last_request;
};

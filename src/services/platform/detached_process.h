#pragma once

#include <QString>
#include <QStringList>

// The outcome of a detached start: the process id, or the system's reason why not.
struct DetachedStart {
    bool started = false;
    qint64 pid = 0;
    QString error;
};

// Starts `program` with `arguments` in `working_directory` and does not wait for it; the
// started process outlives the caller. On Windows it runs apart from the caller's console
// and process group. Give the program as a full path.
DetachedStart start_detached_process(const QString& program, const QStringList& arguments,
                                     const QString& working_directory);

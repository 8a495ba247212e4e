#include "web_view_child.h"

#include <QProcess>
#include <QTimer>

namespace web_view_child {

namespace {

constexpr int CLOSING_WAIT_MS = 2000;

} // namespace

void end(QProcess* process) {
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    QTimer::singleShot(GRACE_MS, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

void end_now(QProcess* process) {
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(CLOSING_WAIT_MS)) {
        process->kill();
        process->waitForFinished(CLOSING_WAIT_MS);
    }
}

} // namespace web_view_child

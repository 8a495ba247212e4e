#include "job_gate.h"

bool JobGate::try_begin(Job job) {
    if (busy() || job == Job::None)
        return false;
    m_current = job;
    emit busy_changed(true);
    return true;
}

void JobGate::end(Job job) {
    if (m_current != job || job == Job::None)
        return;
    m_current = Job::None;
    emit busy_changed(false);
}

QString JobGate::busy_text() {
    return QStringLiteral("Операция уже выполняется. Дождитесь её завершения или остановите её.");
}

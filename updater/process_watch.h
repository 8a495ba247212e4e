#pragma once

#include <QtGlobal>

// Whether a process still runs (a Unix zombie counts as ended), and ending one by force.
bool process_is_running(qint64 pid);
bool kill_process(qint64 pid);

#include "parent_process.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace {

// The id of the process that created this one, from the system's process list.
DWORD parent_id() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

ULONGLONG creation_time(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

struct ParentProcess::State {
    HANDLE parent = nullptr;
};

ParentProcess::ParentProcess() : d(std::make_unique<State>()) {
    const DWORD id = parent_id();
    if (id == 0)
        return;
    HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    // A parent id that now belongs to a younger process was reused: the parent is gone.
    if (parent && creation_time(parent) > creation_time(GetCurrentProcess())) {
        CloseHandle(parent);
        parent = nullptr;
    }
    d->parent = parent;
}

ParentProcess::~ParentProcess() {
    if (d->parent)
        CloseHandle(d->parent);
}

bool ParentProcess::alive() const {
    return d->parent && WaitForSingleObject(d->parent, 0) == WAIT_TIMEOUT;
}

#else

#include <csignal>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

struct ParentProcess::State {
    pid_t parent = 0;
};

ParentProcess::ParentProcess() : d(std::make_unique<State>()) {
    d->parent = ::getppid();
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}

ParentProcess::~ParentProcess() = default;

bool ParentProcess::alive() const {
    // An orphan is handed to another process (init or a subreaper), so its parent id changes.
    return ::getppid() == d->parent;
}

#endif

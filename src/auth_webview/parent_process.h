#pragma once

#include <memory>

// Whether the program that started the sign-in child still runs: a child whose parent has
// gone must write nothing (no one would read the result, and a token would stay on disk).
// On Linux the kernel is also asked to end the child with its parent (SIGTERM, which closes
// the window as the operator would).
class ParentProcess {
public:
    // Takes note of the parent as it is now; call early, before any window exists.
    ParentProcess();
    ~ParentProcess();
    ParentProcess(const ParentProcess&) = delete;
    ParentProcess& operator=(const ParentProcess&) = delete;

    bool alive() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

#pragma once

#include <QString>

// The `--auth <auth_url> <output_path>` branch of the program. The sign-in child's code
// (and with it Qt WebEngine) sits in a module of its own beside the executable, loaded
// here only, so that the main window's start binds none of it.

// True when any argument is exactly "--auth".
bool is_auth_invocation(int argc, char** argv);

// 1 at once when the two values after the first --auth are missing (nothing shown);
// else runs the module's child and returns its exit code. A module that cannot be
// loaded gives a message on standard error and 1.
int run_auth_child(int argc, char** argv);

// Where the module is looked for: beside the running executable, never anywhere else.
QString auth_module_path();

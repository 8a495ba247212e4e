#pragma once

#include <QString>

// The web-view branch of the program: `--auth <auth_url> <output_path>` (VK's sign-in) or
// `--captcha <page_url> <output_path>` (VK's newer captcha). The child's code (and with it
// Qt WebEngine) sits in a module of its own beside the executable, loaded here only, so that
// the main window's start binds none of it.

// True when any argument is exactly "--auth" or "--captcha".
bool is_auth_invocation(int argc, char** argv);

// 1 at once when the two values after the first of those flags are missing (nothing shown);
// else runs the module's child and returns its exit code. A module that cannot be
// loaded gives a message on standard error and 1.
int run_auth_child(int argc, char** argv);

// Where the module is looked for: beside the running executable, never anywhere else.
QString auth_module_path();

#pragma once

#include <QString>

// The authorization child: `--auth <auth_url> <output_path>`.

// True when any argument is exactly "--auth".
bool is_auth_invocation(int argc, char** argv);
// Runs the whole child and returns its exit status: 1 when the two values after the
// first --auth are missing (nothing shown), 0 when the window loop ended, non-zero
// when the web-view cannot start.
int run_auth_child(int argc, char** argv);
// Shows VK's sign-in page and returns when the window has closed.
void main_auth(const QString& auth_url, const QString& output_path);

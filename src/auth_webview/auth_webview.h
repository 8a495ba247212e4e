#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// The authorization child: `--auth <auth_url> <output_path>`, loaded at run time by the
// program only in that branch.

// Runs the whole child and returns its exit status: 1 when the two values after the
// first --auth are missing (nothing shown), else the exit code of main_auth, or
// WEB_VIEW_FAILED when the web-view cannot start.
extern "C" Q_DECL_EXPORT int quillmar_run_auth_child(int argc, char** argv);

// Shows VK's sign-in page and returns when the window has closed: 0, or one of the
// failure codes of auth_child_protocol.h. Nothing is written once `parent_alive` is false.
int main_auth(const QString& auth_url, const QString& output_path,
              const std::function<bool()>& parent_alive);

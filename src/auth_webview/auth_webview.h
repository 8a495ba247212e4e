#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// The web-view child: `--auth <auth_url> <output_path>` or `--captcha <page_url>
// <output_path>`, loaded at run time by the program only in that branch.

// Runs the whole child and returns its exit status: 1 when the two values after the
// first mode flag are missing, or the captcha's address is not https (or http to this
// machine) (nothing shown), else the exit code of main_auth or main_captcha, or
// WEB_VIEW_FAILED when the web-view cannot start.
extern "C" Q_DECL_EXPORT int quillmar_run_auth_child(int argc, char** argv);

// Shows VK's sign-in page and returns when the window has closed: 0, or one of the
// failure codes of auth_child_protocol.h. Nothing is written once `parent_alive` is false.
int main_auth(const QString& auth_url, const QString& output_path,
              const std::function<bool()>& parent_alive);

// Shows the page of VK's newer captcha under "Проверка VK" until its success_token shows,
// in the page's address or in its answer to captchaNotRobot.check, and writes it: 0, or
// CANCELLED when the window closed without it, NO_CONNECTION when the page did not load.
// Nothing is written once `parent_alive` is false.
int main_captcha(const QString& page_url, const QString& output_path,
                 const std::function<bool()>& parent_alive);

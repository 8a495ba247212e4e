#pragma once

class QProcess;

// Ending the web-view child (sign-in or captcha page) from the program's side: asked to
// terminate, it closes its window as the operator would; one that does not end is killed.
namespace web_view_child {

// How long a child asked to close its window may take before it is killed.
inline constexpr int GRACE_MS = 5000;

// Asks the child to end and kills it after GRACE_MS; returns at once.
void end(QProcess* process);
// The same for the program's own end: waits for it, a shorter while.
void end_now(QProcess* process);

} // namespace web_view_child

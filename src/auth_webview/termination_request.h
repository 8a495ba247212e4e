#pragma once

class QWidget;

// Closes `window` on its own thread when the process is asked to terminate, so that the
// program ends as if the operator had closed it. On Unix that request is SIGTERM (what
// QProcess::terminate() sends); on Windows it arrives as WM_CLOSE, which closes the window
// without help.
void close_on_termination_request(QWidget* window);

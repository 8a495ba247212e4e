#pragma once

#include <QString>
#include <exception>

// Russian words for a failed update step (the check, the download, the unpacking, the
// hand-off), naming what the operator can act on; never libcurl's or the file system's
// English. Texts the update services already word for the operator pass unchanged.
QString update_failure_text(const std::exception& error);

// update_failure_text followed by the technical detail in brackets, for the event log.
QString update_failure_log_text(const std::exception& error);

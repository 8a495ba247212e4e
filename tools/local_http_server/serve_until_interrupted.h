#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace local_http {

// A port given on the command line: 0 to 65535.
std::optional<int> port_from_text(const QString& text);

// The tail of a stand-in program: starts the server (start returns the line to announce),
// prints that line, serves until SIGINT or SIGTERM, then stops it. Returns the exit code:
// 1 with "{program}: {error}" on stderr when starting fails.
int serve_until_interrupted(const char* program, const std::function<QString()>& start,
                            const std::function<void()>& stop);

} // namespace local_http

#pragma once

#include <QByteArray>
#include <QString>

// Replaces `path` with `bytes` atomically (a crash leaves the old file or the new one,
// never half of one). The file is readable and writable by its owner only, from the
// first byte on. Throws FileError when it cannot be written.
void write_private_file(const QString& path, const QByteArray& bytes);

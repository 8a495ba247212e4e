#pragma once

class QFile;
class QString;

// Pushes what was written past the operating system's cache, so that it survives the
// machine going off: fdatasync, or _commit (FlushFileBuffers) on Windows. False when the
// system refused; the file must be open.
bool sync_to_disk(int fd);
bool sync_to_disk(QFile& file);

// Makes the entries of a folder (files created or renamed in it) as durable as their data.
// Only POSIX systems need it: NTFS keeps them in its own journal.
bool sync_folder(const QString& path);

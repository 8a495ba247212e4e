#pragma once

#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace test_support {

// The line break the program writes into its line-by-line text files on this platform.
#if defined(Q_OS_WIN)
inline constexpr char PLATFORM_LINE_BREAK[] = "\r\n";
#else
inline constexpr char PLATFORM_LINE_BREAK[] = "\n";
#endif

// Every line of a text file, without line breaks; empty when the file is missing.
QStringList read_lines(const QString& path);

// The messages of the event-log lines in `log_file` with this level and context, in order.
QStringList log_messages(const QString& log_file, const QString& level, const QString& context);

// Creates a file with the given bytes (and any missing parent folders). Returns success.
bool write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// Gives the offscreen platform one screen of `size` (a laptop's 1366x768, say). Call it before
// the application object is made; the setting is written into `folder`, which must outlast
// the application. False when it cannot be written.
bool use_offscreen_screen(const QString& folder, QSize size);

} // namespace test_support

#pragma once

#include <QString>
#include <QStringList>

// One Windows command line, the program first, that the started program splits back into
// exactly `arguments`. Throws std::invalid_argument for an empty list or a program that
// contains a double quote. Meant for CreateProcess, not for cmd.exe, which gives ^ & | < > %
// meanings of its own.
QString quote_windows_command_line(const QStringList& arguments);

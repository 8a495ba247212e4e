#include "windows_command_line.h"

#include "win_command_line.h"

QString quote_windows_command_line(const QStringList& arguments) {
    std::vector<std::wstring> wide;
    wide.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments)
        wide.push_back(argument.toStdWString());
    return QString::fromStdWString(win32::quote_command_line(wide));
}

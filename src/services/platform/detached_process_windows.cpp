#include "detached_process.h"
#include "win_detached_start.h"

#include <QDir>
#include <stdexcept>

DetachedStart start_detached_process(const QString& program, const QStringList& arguments,
                                     const QString& working_directory) {
    std::vector<std::wstring> command{QDir::toNativeSeparators(program).toStdWString()};
    for (const QString& argument : arguments)
        command.push_back(argument.toStdWString());
    try {
        const unsigned long pid = win32::start_detached(
            command, QDir::toNativeSeparators(working_directory).toStdWString());
        return {true, static_cast<qint64>(pid), {}};
    } catch (const std::exception& error) {
        return {false, 0, QString::fromUtf8(error.what())};
    }
}

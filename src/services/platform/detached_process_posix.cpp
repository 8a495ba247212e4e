#include "detached_process.h"

#include <QProcess>

DetachedStart start_detached_process(const QString& program, const QStringList& arguments,
                                     const QString& working_directory) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(working_directory);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return {false, 0, process.errorString()};
    return {true, pid, {}};
}

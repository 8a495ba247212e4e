// A stand-in for the program in the updater's tests. It starts as the program does: an update
// of its folder that was cut off is handed to the updater first, and then it quits. What it
// does otherwise comes from "stand_in.txt" beside it (an update brings its own): a tag, a
// behaviour, and a file in which it notes "{tag} {pid} {working directory}" as it starts.
// "reports" then tells the updater that it started properly, as the program does once its
// window is shown; "exits" ends at once with status 1; "lives" just runs. Nothing runs
// longer than 30 s.
#include "update_recovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (resume_interrupted_update(QCoreApplication::applicationFilePath(),
                                  QCoreApplication::applicationPid()))
        return 0;
    const QDir dir(QCoreApplication::applicationDirPath());
    QFile config(dir.filePath(QStringLiteral("stand_in.txt")));
    if (!config.open(QIODevice::ReadOnly))
        return 2;
    const QStringList lines = QString::fromUtf8(config.readAll()).split(u'\n');
    QFile note(lines.value(2));
    if (!note.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    note.write(QStringLiteral("%1 %2 %3\n")
                   .arg(lines.value(0))
                   .arg(QCoreApplication::applicationPid())
                   .arg(QDir::currentPath())
                   .toUtf8());
    note.close();
    if (lines.value(1) == u"exits")
        return 1;
    if (lines.value(1) == u"reports")
        mark_update_started(dir.path());
    QThread::sleep(30);
    return 0;
}

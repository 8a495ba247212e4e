// Writes quillmar_apply_update.cmd with the program's own build_update_script, for the
// Windows tests that run it under Wine's cmd.exe:
//   update_script_writer <folder> <app dir> <source dir> <exe name> <target pid>
// The script lands in <folder>, which stands in for the temporary directory.
#include "auto_update_service.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(
            stderr,
            "usage: update_script_writer <folder> <app dir> <source dir> <exe name> <pid>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "update_script_writer: cannot make %s\n", argv[1]);
        return 1;
    }
    qputenv("TMPDIR", QFile::encodeName(folder));
    try {
        const QString path = AutoUpdateService::build_update_script(
            QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
            QString::fromLocal8Bit(argv[4]), QByteArray(argv[5]).toLongLong());
        std::printf("%s\n", qPrintable(path));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "update_script_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}

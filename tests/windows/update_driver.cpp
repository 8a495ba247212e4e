// update_driver: what "Обновить сейчас" sets off, for a check that cannot click the prompt:
// the update check against a forge, the package's preparation with its progress dialog, and
// the updater started for an installed program, whose part this process plays (the updater
// waits for it to end). The report file gets "started <work folder>", or what failed.
//   update_driver <installed QuillmarManager.exe> <repository address> <report file>
#include "app_version.h"
#include "auto_update_service.h"
#include "gui_start.h"
#include "update_checker.h"
#include "update_package_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace {

int report(const QString& path, const QString& text, int status = 1) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8() + '\n');
    return status;
}

// What the update check, the preparation and the updater's start come to; the status main
// returns.
int drive(const QStringList& arguments) {
    if (arguments.size() != 4)
        return 2;
    const QString& app_exe = arguments.at(1);
    const QString& report_file = arguments.at(3);

    UpdateResult found;
    QString check_error;
    UpdateChecker checker(arguments.at(2), QString::fromLatin1(APP_VERSION));
    QObject::connect(&checker, &UpdateChecker::check_finished,
                     [&](const UpdateResult& result) { found = result; });
    QObject::connect(&checker, &UpdateChecker::check_failed,
                     [&](const QString& error) { check_error = error; });
    checker.run();
    if (!check_error.isEmpty())
        return report(report_file, QStringLiteral("check failed: ") + check_error);
    if (!found.has_update || found.download_url.isEmpty())
        return report(report_file, QStringLiteral("no update found"));

    UpdatePackageDialog package(nullptr);
    try {
        const UpdatePackageDialog::Outcome outcome = package.run(
            found.download_url, found.latest_version, found.checksum_url, found.download_name);
        if (outcome == UpdatePackageDialog::Outcome::Cancelled)
            return report(report_file, QStringLiteral("preparation cancelled"));
        if (outcome == UpdatePackageDialog::Outcome::Failed)
            std::rethrow_exception(package.failure());
        AutoUpdateService::launch_gui_updater(
            app_exe, package.prepared().source_dir, package.prepared().work_dir,
            QCoreApplication::applicationPid(), found.latest_version);
    } catch (const std::exception& error) {
        return report(report_file,
                      QStringLiteral("not started: ") + QString::fromUtf8(error.what()));
    }
    return report(
        report_file,
        QStringLiteral("started ") + QDir::toNativeSeparators(package.prepared().work_dir), 0);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The updater waits for this process to end, as it waits for the program.
    return finish_process(drive(QApplication::arguments()));
}

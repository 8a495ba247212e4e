#include "app_paths.h"
#include "auth_module.h"
#include "gui_start.h"
#include "session.h"
#include "single_instance.h"
#include "update_recovery.h"
#include "vu_zidu_vevuvuv.h"
#include "window_placement.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    // Fixed before the application object exists, so Qt adds no sub-folder of its own.
    fix_data_paths(default_app_data_base());

    if (is_auth_invocation(argc, argv))
        return run_auth_child(argc, argv);

    QApplication app(argc, argv);
    // A second start with the same data folder brings the first window forward and ends.
    SingleInstance instance(APP_DATA_DIR());
    if (!instance.claim())
        return 0;
    // An update cut off half-way is finished or rolled back before anything reads the folder.
    if (resume_interrupted_update(QCoreApplication::applicationFilePath(),
                                  QCoreApplication::applicationPid()))
        return 0;
    prepare_application();
    int status = 0;
    {
        Session session;
        VuZiduVevuvuv window(session);
        window.show();
        QObject::connect(&instance, &SingleInstance::window_requested, &window,
                         [&window] { bring_to_front(window); });
        // Once the window is up, an update that brought this version keeps it; once its
        // updater has ended, its work folder goes.
        QTimer cleanup;
        QObject::connect(&cleanup, &QTimer::timeout, &window, [&cleanup] {
            if (finish_update_after_updater(QCoreApplication::applicationDirPath()))
                cleanup.stop();
        });
        QTimer::singleShot(0, &window, [&cleanup] {
            mark_update_started(QCoreApplication::applicationDirPath());
            cleanup.start(1000);
        });
        status = QApplication::exec();
    }
    return finish_process(status);
}

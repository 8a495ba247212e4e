#include "app_paths.h"
#include "auth_module.h"
#include "gui_start.h"
#include "vu_zidu_vevuvuv.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Fixed before the application object exists, so Qt adds no sub-folder of its own.
    fix_data_paths(default_app_data_base());

    if (is_auth_invocation(argc, argv))
        return run_auth_child(argc, argv);

    QApplication app(argc, argv);
    prepare_application();
    VuZiduVevuvuv window;
    window.show();
    return QApplication::exec();
}

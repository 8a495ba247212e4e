// The program's own start, as main() does it, up to the main window's first paint.
#include "app_paths.h"
#include "first_paint.h"
#include "gui_start.h"
#include "session.h"
#include "vu_zidu_vevuvuv.h"

#include <QApplication>

int main(int argc, char** argv) {
    fix_data_paths(default_app_data_base());
    QApplication app(argc, argv);
    prepare_application();
    Session session;
    VuZiduVevuvuv window(session);
    new FirstPaint(&window);
    window.show();
    return QApplication::exec();
}

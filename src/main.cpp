#include "app_paths.h"
#include "auth_webview.h"
#include "resources.h"
#include "vu_zidu_vevuvuv.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>

int main(int argc, char** argv) {
    // Fixed before the application object exists, so Qt adds no sub-folder of its own.
    fix_data_paths(default_app_data_base());

    if (is_auth_invocation(argc, argv))
        return run_auth_child(argc, argv);

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());

    const QString icon_path = get_resource_path(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon_path))
        QApplication::setWindowIcon(QIcon(icon_path));

    VuZiduVevuvuv window;
    window.show();
    return QApplication::exec();
}

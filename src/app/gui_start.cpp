#include "gui_start.h"

#include "qt_translations.h"
#include "resources.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>

#if defined(Q_OS_WIN) && defined(__MINGW32__)
#include <windows.h>
#endif

void prepare_application() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    install_qt_translations();

    const QString icon_path = get_resource_path(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon_path))
        QApplication::setWindowIcon(QIcon(icon_path));
}

int finish_process(int status) {
#if defined(Q_OS_WIN) && defined(__MINGW32__)
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
#endif
    return status;
}

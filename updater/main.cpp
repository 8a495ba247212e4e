#include "updater_arguments.h"
#include "updater_window.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    app.setStyle(QStringLiteral("Fusion"));
    const ParsedUpdaterArguments parsed = parse_updater_arguments(app.arguments().mid(1));
    if (!parsed.arguments) {
        QMessageBox::critical(nullptr, QStringLiteral("Обновление Quillmar Chat Manager"),
                              parsed.error);
        return 2;
    }
    UpdaterWindow window(*parsed.arguments);
    QObject::connect(&window, &UpdaterWindow::finished, &app, &QApplication::exit);
    window.show();
    window.start();
    return app.exec();
}

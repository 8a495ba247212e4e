// The baseline: a Qt window with one label, up to its first paint.
#include "first_paint.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Quillmar Chat Manager"));
    new FirstPaint(&label);
    label.show();
    return QApplication::exec();
}

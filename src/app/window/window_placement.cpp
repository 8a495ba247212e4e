#include "window_placement.h"

#include <QMargins>
#include <QWidget>
#include <algorithm>

namespace {

const QSize PREFERRED(600, 800);
// Room for the title bar and borders that the window system adds around the geometry.
const QMargins FRAME(8, 32, 8, 8);

} // namespace

QRect initial_window_geometry(const QRect& available) {
    const QRect inner = available - FRAME;
    // The whole height, for the chat lists; half the width, at least the preferred width.
    QRect placed(0, 0, std::min(inner.width(), std::max(PREFERRED.width(), inner.width() / 2)),
                 inner.height());
    placed.moveCenter(inner.center());
    return placed;
}

void bring_to_front(QWidget& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

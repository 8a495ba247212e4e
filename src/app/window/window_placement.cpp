#include "window_placement.h"

#include <QMargins>
#include <algorithm>

namespace {

const QRect PREFERRED(300, 300, 600, 800);
// Room for the title bar and borders that the window system adds around the geometry.
const QMargins FRAME(8, 32, 8, 8);

} // namespace

QRect initial_window_geometry(const QRect& available) {
    if (available.contains(PREFERRED + FRAME))
        return PREFERRED;
    const QRect inner = available - FRAME;
    QRect placed(0, 0, std::min(PREFERRED.width(), inner.width()),
                 std::min(PREFERRED.height(), inner.height()));
    placed.moveCenter(inner.center());
    return placed;
}

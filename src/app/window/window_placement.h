#pragma once

#include <QRect>

// Where the main window first opens on a screen with this available area: centred, as tall
// as the screen allows with its frame, half as wide but at least 600 px (less only where the
// screen is narrower).
QRect initial_window_geometry(const QRect& available);

class QWidget;

// Shows the window in front of the others, restored from the taskbar if it was minimized.
void bring_to_front(QWidget& window);

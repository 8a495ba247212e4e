#pragma once

#include <QRect>

// Where the main window first opens on a screen with this available area: 600×800 at
// (300, 300) when that fits with its frame, else as much of that size as fits, centred.
QRect initial_window_geometry(const QRect& available);

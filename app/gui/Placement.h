#pragma once
// Where the program's windows go: beside the main window, never over its Go
// and Close buttons, and over none of the program's other windows where the
// screen has room for that.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

class QWidget;

namespace Varnelt {

// The top-left corner for a frame of size frame on screen that meets neither
// the taken rectangles nor the buttons, as near to near as can be; when the
// screen has no such room, one that meets no button; else nothing.
std::optional<QPoint> FreeSpot(const QRect& screen, const QSize& frame, const std::vector<QRect>& taken,
                const std::vector<QRect>& buttons, const QPoint& near);

// Moves window (not yet shown) beside anchor, clear of anchor and of the
// program's other visible windows, and never over anchor's buttons (a window
// too large for the room beside them is made smaller). Nothing happens
// without an anchor on screen.
void PlaceBeside(QWidget* window, const QWidget* anchor);

}  // namespace Varnelt

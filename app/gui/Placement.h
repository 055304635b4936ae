#pragma once
// Where the program's windows go: beside the main window, never over its Go
// and Close buttons, and over none of the program's other windows where the
// screen has room for that.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace Varnelt {

// The top-left corner for a frame of size frame on screen that meets none of
// the taken rectangles, as near as possible to near; when none is free, one
// that meets only the rectangles of the first `keepClear` taken (the main
// window); when even that fails, the spot to the right of taken[0] (or near).
QPoint FreeSpot(const QRect& screen, const QSize& frame, const std::vector<QRect>& taken, std::size_t keepClear,
                const QPoint& near);

// Moves window (not yet shown) beside anchor, clear of anchor and of the
// program's other visible windows. Nothing happens without an anchor on screen.
void PlaceBeside(QWidget* window, const QWidget* anchor);

}  // namespace Varnelt

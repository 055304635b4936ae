#include "Placement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace Varnelt {

namespace {

bool clear(const QRect& r, const std::vector<QRect>& taken, std::size_t count) {
    for (std::size_t k = 0; k < count && k < taken.size(); ++k)
        if (r.intersects(taken[k])) return false;
    return true;
}

}  // namespace

QPoint FreeSpot(const QRect& screen, const QSize& frame, const std::vector<QRect>& taken, std::size_t keepClear,
                const QPoint& near) {
    constexpr int kStep = 8;
    std::vector<QPoint> spots;
    for (int y = screen.top(); y + frame.height() <= screen.bottom() + 1; y += kStep)
        for (int x = screen.left(); x + frame.width() <= screen.right() + 1; x += kStep) spots.emplace_back(x, y);
    // Row by row from the row of near, each from the left: the windows pack in
    // rows beside and below the main window and leave room for the next.
    std::stable_sort(spots.begin(), spots.end(), [&](const QPoint& a, const QPoint& b) {
        return std::abs(a.y() - near.y()) < std::abs(b.y() - near.y());
    });
    for (std::size_t count : {taken.size(), keepClear})
        for (const QPoint& p : spots)
            if (clear(QRect(p, frame), taken, count)) return p;
    return taken.empty() ? near : QPoint(taken[0].right() + kStep, taken[0].top());
}

void PlaceBeside(QWidget* window, const QWidget* anchor) {
    if (!anchor || !anchor->isVisible()) return;
    const QScreen* screen = anchor->screen();
    if (!screen) return;
    // The window manager's frame around a window not yet shown: as around the anchor.
    const QRect inner = anchor->geometry(), outer = anchor->frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    window->ensurePolished();
    QSize size = window->size();
    if (!window->testAttribute(Qt::WA_Resized)) size = size.expandedTo(window->sizeHint());
    const QSize framed = size.grownBy(frame);
    constexpr int kGap = 6;
    std::vector<QRect> taken{outer.marginsAdded(QMargins(kGap, kGap, kGap, kGap))};
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w != anchor && w->isVisible())
            taken.push_back(w->frameGeometry().marginsAdded(QMargins(kGap, kGap, kGap, kGap)));
    const QPoint spot = FreeSpot(screen->availableGeometry(), framed, taken, 1, outer.topRight() + QPoint(kGap + 1, 0));
    window->move(spot);
}

}  // namespace Varnelt

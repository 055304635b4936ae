#include "Placement.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace Varnelt {

namespace {

// Rectangles that only touch do not intersect, so a spot directly against a taken one counts as
// clear.
bool clear(const QRect& r, const std::vector<QRect>& taken) {
    for (const QRect& t : taken)
        if (r.intersects(t)) return false;
    return true;
}

}  // namespace

std::optional<QPoint> FreeSpot(const QRect& screen, const QSize& frame, const std::vector<QRect>& taken,
                const std::vector<QRect>& buttons, const QPoint& near) {
    constexpr int kStep = 8;
    std::vector<QPoint> spots;
    // bottom() and right() of a QRect are its last pixels inside, hence the + 1: on a screen 1080
    // high from 0, bottom() is 1079 and a frame of 1080 still fits at y = 0.
    for (int y = screen.top(); y + frame.height() <= screen.bottom() + 1; y += kStep)
        for (int x = screen.left(); x + frame.width() <= screen.right() + 1; x += kStep) spots.emplace_back(x, y);
    // Nearest first; the stable sort keeps equally near spots in scan order, top row first, then
    // left to right.
    std::stable_sort(spots.begin(), spots.end(), [&](const QPoint& a, const QPoint& b) {
        return (a - near).manhattanLength() < (b - near).manhattanLength();
    });
    std::vector<QRect> all = buttons;
    all.insert(all.end(), taken.begin(), taken.end());
    // The first pass avoids windows and buttons, the second only the buttons, so other windows get
    // covered only when no grid spot is clear of everything.
    for (const std::vector<QRect>* avoid : {static_cast<const std::vector<QRect>*>(&all), &buttons})
        for (const QPoint& p : spots)
            if (clear(QRect(p, frame), *avoid)) return p;
    return std::nullopt;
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
    // A window never shown has Qt's default size, not its own: until it is
    // resized, the size it will take is its layout's.
    QSize size = window->testAttribute(Qt::WA_Resized) ? window->size()
                                                       : window->sizeHint().expandedTo(window->minimumSizeHint());
    const QRect available = screen->availableGeometry();
    // Never larger than the screen (a small screen, a large scale).
    size = size.boundedTo(available.size().shrunkBy(frame)).expandedTo(window->minimumSizeHint());
    if (size != window->size()) window->resize(size);
    const QSize framed = size.grownBy(frame);
    constexpr int kGap = 6;
    const QMargins gap(kGap, kGap, kGap, kGap);
    std::vector<QRect> taken{outer.marginsAdded(gap)}, buttons;
    for (const QPushButton* b : anchor->findChildren<QPushButton*>())
        if (b->isVisible()) buttons.push_back(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()).marginsAdded(gap));
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w != anchor && w->isVisible())
            taken.push_back(w->frameGeometry().marginsAdded(gap));
    if (const auto spot = FreeSpot(available, framed, taken, buttons, outer.topRight() + QPoint(kGap + 1, 0))) {
        window->move(*spot);
        return;
    }
    // Too large for any room clear of the buttons: the largest room beside
    // them (right, left, below, above), and the window as large as it allows.
    QRect keep;
    for (const QRect& b : buttons) keep |= b;
    const QRect rooms[] = {QRect(QPoint(keep.right() + 1, available.top()), available.bottomRight()),
                           QRect(available.topLeft(), QPoint(keep.left() - 1, available.bottom())),
                           QRect(QPoint(available.left(), keep.bottom() + 1), available.bottomRight()),
                           QRect(available.topLeft(), QPoint(available.right(), keep.top() - 1))};
    // The room that keeps the most of the window, first among those its
    // smallest size fits in (the window manager would push a larger one over the buttons).
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    const auto kept = [&](const QRect& r) {
        if (!r.isValid()) return -1LL;
        const QSize inside = r.size().shrunkBy(frame), s = size.boundedTo(inside);
        const bool fits = least.width() <= inside.width() && least.height() <= inside.height();
        return static_cast<long long>(s.width()) * s.height() + (fits ? 1LL << 40 : 0);
    };
    const QRect* best = &rooms[0];
    for (const QRect& r : rooms)
        if (kept(r) > kept(*best)) best = &r;
    if (!best->isValid()) return;
    const QSize inside = best->size().shrunkBy(frame).expandedTo(window->minimumSizeHint());
    window->resize(size.boundedTo(inside));
    window->move(best->topLeft());
}

}  // namespace Varnelt

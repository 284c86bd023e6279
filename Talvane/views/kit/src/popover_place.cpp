/*
 * Works out where a popover goes beside its anchor: below if it fits there, else above if it fits
 * there, else on the roomier side with its height cut to that room. availableAreaAround finds the
 * screen area that can serve as the bounds.
 */
#include "kit/popover_place.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace talvane {

PopoverPlace placePopover(const QRect& anchor, const QSize& wanted, const QRect& available, int gap) {
    const int width = std::min(wanted.width(), available.width());
    // QRect::right() is the last column inside, hence the + 1. The width was capped first, so the
    // clamp's limits stay in order: in an area from 0 to 999, a popover 300 wide starts at 700 at
    // most.
    const int x = std::clamp(anchor.center().x() - width / 2 + 1, available.left(), available.right() + 1 - width);

    const int below = anchor.bottom() + 1 + gap;
    const int roomBelow = std::max(0, available.bottom() + 1 - below);
    const int roomAbove = std::max(0, anchor.top() - gap - available.top());
    PopoverPlace place;
    int height = wanted.height();
    if (height > roomBelow) {
        if (height <= roomAbove) place.above = true;
        else {
            // Wanting 400 with 250 below and 300 above, it goes above at 300 high; a tie goes
            // below.
            place.above = roomAbove > roomBelow;
            height = place.above ? roomAbove : roomBelow;
        }
    }
    // A control that itself reaches past the area leaves no room on either side: the popover then
    // covers it, from the area's edge.
    if (height <= 0) height = std::min(wanted.height(), available.height());
    int y = place.above ? anchor.top() - gap - height : below;
    y = std::clamp(y, available.top(), available.bottom() + 1 - height);
    place.geometry = QRect(x, y, width, height);
    return place;
}

QRect availableAreaAround(const QWidget* anchor) {
    const QPoint middle = anchor->mapToGlobal(anchor->rect().center());
    const QScreen* screen = QGuiApplication::screenAt(middle);
    if (!screen) screen = anchor->screen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace talvane

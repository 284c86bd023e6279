#pragma once

// Where a popover opens beside the control that opened it. It opens below the control when it
// fits there, above it when only there it fits, and otherwise on the side with more room, as
// tall as that side allows (its content then scrolls inside it). It stays inside the screen's
// available area (without the desktop's panels), so none of its controls is out of reach.

#include <QRect>
#include <QSize>

class QWidget;

namespace talvane {

struct PopoverPlace {
    QRect geometry;      // in the screen's coordinates
    bool above = false;  // opened above the control: its arrow is on its bottom edge
    bool operator==(const PopoverPlace&) const = default;
};

// `anchor` is the control's rectangle and `available` the screen's available area, both in the
// screen's coordinates; `gap` is kept between the control and the popover. `wanted` is the
// popover's natural size; it is centred on the control where the area allows.
PopoverPlace placePopover(const QRect& anchor, const QSize& wanted, const QRect& available, int gap);

// The available area of the screen that `anchor`'s middle is on (its window's screen when the
// middle is on none).
QRect availableAreaAround(const QWidget* anchor);

}  // namespace talvane

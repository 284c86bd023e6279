#pragma once

// Where a window of the application first opens: inside the available area of one screen (the
// screen less its panels), with the frame the window manager adds, so that no part of the window
// starts below the bottom or past an edge and its title bar can always be reached.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

namespace talvane {

struct WindowPlacement {
    // The window's own size, at which it would open on a screen large enough.
    QSize size;
    // It never shrinks below this.
    QSize minimum;
    // What the window manager puts around the window: the title bar and the borders.
    QMargins frame;

    bool operator==(const WindowPlacement&) const = default;
};

// The window's geometry (without its frame) on the screen whose area holds `near` (where the person
// is), else on the first of `areas` (the primary screen's comes first). It keeps its size where
// that fits, else shrinks to the area, and is centred there; when even its minimum is larger than
// the area, its frame starts at the area's top left corner.
QRect placeWindow(const WindowPlacement& window, const std::vector<QRect>& areas, QPoint near);

}  // namespace talvane

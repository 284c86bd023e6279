#pragma once

// Finds what a person would see cut off in a window that is on screen: a widget that lies partly
// outside its window or its parent (a scroll area's content only where the area cannot scroll
// that way), a text that neither fits its label or picker nor is shortened with "…" or wrapped
// to fit, a key that shows only part of its state, a control squeezed below the size it needs
// for its text, a scroll area inside another, a slim scroll bar that runs past the rounded
// outline of a card it is drawn over, a list in a card with no room for any of its rows, an
// incoming call whose name or answers are out of view while nothing in view counts the calls, and
// a count of the calls that stands over a card. The
// popovers and menus the window has open are checked too, and must lie inside the available area
// of their screen.

#include <QString>
#include <QWidget>
#include <vector>

namespace talvane::gallery {

struct LayoutFault {
    QString widget;   // the widget's path from the window, with its text when it has one
    QString problem;  // what is wrong, with the rectangles involved
};

std::vector<LayoutFault> findLayoutFaults(QWidget* window);

// One fault per line.
QString describe(const std::vector<LayoutFault>& faults);

}  // namespace talvane::gallery

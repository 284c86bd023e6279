#pragma once

// What view tests share for looking at a layout at rest.

#include <gtest/gtest.h>

#include <QScrollArea>

#include "views_testing/settle.hpp"

namespace talvane::testing {

// Waits for every top-level window to come to rest; the test fails where one still moves.
inline void waitForWindowsAtRest() {
    EXPECT_TRUE(settled()) << "the layout still moved after 10 s";
}

// The scroll area that `inside` is shown in, if any.
inline QScrollArea* scrollAreaOf(QWidget* inside) {
    for (QWidget* w = inside->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    return nullptr;
}

}  // namespace talvane::testing

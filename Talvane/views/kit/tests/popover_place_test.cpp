/*
 * Checks where placePopover puts a popover for a control's rectangle, a wanted size, an available
 * area and a gap. Each row gives the exact rectangle and side, and every result must also lie
 * inside the area.
 */
#include <gtest/gtest.h>

#include "kit/popover_place.hpp"

namespace talvane {
namespace {

// A 1920×1200 screen whose top 32 points are the desktop's panel.
const QRect screen(0, 32, 1920, 1168);

// The area spans y 32 to 1200. For the control at (700, 100) sized 80 by 44, the centre is x 740,
// so a width of 380 starts at 740 - 190 = 550, and the top is 100 + 44 + 2 = 146. With the control
// at y 400, 754 is left below and 366 above, so a height of 827 goes below and is cut to 754.
TEST(PopoverPlace, OpensBelowThenAboveThenOnTheRoomierSideScrolling) {
    struct Case {
        const char* what;
        QRect anchor;
        QSize wanted;
        PopoverPlace expected;
    };
    const Case cases[] = {
        {"fits below: below, centred on the control", QRect(700, 100, 80, 44), QSize(380, 600),
         {QRect(550, 146, 380, 600), false}},
        {"reaches the area's bottom exactly: still below", QRect(700, 100, 80, 44), QSize(380, 1200 - 146),
         {QRect(550, 146, 380, 1054), false}},
        {"too tall below, fits above: above", QRect(700, 1000, 80, 44), QSize(380, 827),
         {QRect(550, 1000 - 2 - 827, 380, 827), true}},
        {"fits neither side, more room below: below, as tall as the room", QRect(700, 400, 80, 44), QSize(380, 827),
         {QRect(550, 446, 380, 1200 - 446), false}},
        {"fits neither side, more room above: above, as tall as the room", QRect(700, 700, 80, 44), QSize(380, 827),
         {QRect(550, 32, 380, 700 - 2 - 32), true}},
        {"near the left edge: kept inside", QRect(10, 100, 80, 44), QSize(380, 300),
         {QRect(0, 146, 380, 300), false}},
        {"near the right edge: kept inside", QRect(1880, 100, 40, 44), QSize(380, 300),
         {QRect(1540, 146, 380, 300), false}},
        {"a control below the area: over it, from the area's bottom", QRect(700, 1300, 80, 44), QSize(380, 300),
         {QRect(550, 900, 380, 300), true}},
        {"wider than the screen: as wide as the area", QRect(700, 100, 80, 44), QSize(2400, 300),
         {QRect(0, 146, 1920, 300), false}},
    };
    for (const Case& c : cases) {
        // The last argument is the gap of 2 between control and popover.
        const PopoverPlace place = placePopover(c.anchor, c.wanted, screen, 2);
        EXPECT_EQ(place.geometry, c.expected.geometry) << c.what;
        EXPECT_EQ(place.above, c.expected.above) << c.what;
        EXPECT_TRUE(screen.contains(place.geometry)) << c.what;
    }
}

}  // namespace
}  // namespace talvane

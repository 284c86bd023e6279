/*
 * Checks where windows open, first as pure geometry and then with real widgets. The first test
 * feeds a table of window sizes, frame margins, screen areas and a point to placeWindow and
 * compares the rectangle it returns, which excludes the frame. The second moves the pointer, opens
 * scenes through WindowRegistry and reads back the geometry of the shown windows. It needs a
 * running QApplication with two screens, the second less than 820 high.
 */
#include "app/window_placement.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTest>
#include <ostream>

#include "app/window_registry.hpp"

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace
// where QRect lives; inside talvane, failed comparisons would no longer print through it.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace talvane {
namespace {

const QMargins kNoFrame;
// Left, top, right, bottom: a 1280x820 window takes up 1282x845 with its frame.
const QMargins kTitleBar(1, 24, 1, 1);

struct PlacementCase {
    const char* name;
    WindowPlacement window;
    // The first area is the primary screen, used when the point lies on none of them.
    std::vector<QRect> areas;
    QPoint near;
    QRect expected;
};

TEST(WindowPlacement, OpensInsideTheAvailableAreaOfTheScreenThePersonIsOn) {
    const QRect fullHd(0, 0, 1920, 1080);
    // A panel along the top, as many desktops have.
    const QRect fullHdUnderPanel(0, 28, 1920, 1052);
    const QRect laptop(0, 0, 1366, 768);
    // Right of the first screen, and one above it.
    const QRect secondScreen(1920, 0, 1366, 740);
    // Y grows downwards, so a screen above the first has negative coordinates and ends just before
    // y = 0.
    const QRect aboveScreen(0, -900, 1600, 900);
    // clang-format off
    const PlacementCase cases[] = {
        {"the director window on a full HD screen keeps its size, centred with its title bar",
         {{1280, 820}, {900, 600}, kTitleBar}, {fullHd}, {0, 0}, {320, 141, 1280, 820}},
        {"under a panel, centred in what is left",
         {{1280, 820}, {900, 600}, kTitleBar}, {fullHdUnderPanel}, {0, 0}, {320, 155, 1280, 820}},
        {"too tall for a laptop: as tall as the area allows, its frame at the top",
         {{1280, 820}, {900, 600}, kTitleBar}, {laptop}, {5, 5}, {43, 24, 1280, 743}},
        {"too wide and too tall: the whole area",
         {{1600, 900}, {900, 600}, kTitleBar}, {laptop}, {5, 5}, {1, 24, 1364, 743}},
        {"without a frame (no window manager) the whole height is the window's",
         {{1280, 820}, {900, 600}, kNoFrame}, {laptop}, {5, 5}, {43, 0, 1280, 768}},
        {"larger than the area even at its minimum: its frame's top left corner is the area's",
         {{1280, 820}, {1200, 800}, kTitleBar}, {QRect(0, 0, 1024, 600)}, {5, 5},
         {1, 24, 1200, 800}},
        {"the pointer on the second screen: opens there, its own size bounded by it",
         {{1280, 820}, {900, 600}, kTitleBar}, {fullHd, secondScreen}, {2500, 300},
         {1963, 24, 1280, 715}},
        {"on a screen above the primary one", {{400, 300}, {}, kTitleBar},
         {fullHd, aboveScreen}, {100, -100}, {600, -589, 400, 300}},
        {"a point on no screen: the primary one", {{400, 300}, {}, kTitleBar},
         {fullHd, secondScreen}, {-50, 2000}, {760, 401, 400, 300}},
        {"a small window keeps its size", {{380, 520}, {380, 200}, kTitleBar}, {fullHd},
         {0, 0}, {770, 291, 380, 520}},
    };
    // clang-format on
    for (const PlacementCase& c : cases) {
        // First row: the frame leaves 1920 - 1282 = 638 across and 1080 - 845 = 235 down; halved
        // to 319 and 117, plus the margins 1 and 24, that gives 320, 141.
        const QRect placed = placeWindow(c.window, c.areas, c.near);
        EXPECT_EQ(placed, c.expected) << c.name;
        const QRect frame = placed.marginsAdded(c.window.frame);
        // The row with a 1200 wide minimum needs 1202 of 1024, so it skips the containment check.
        const bool fits =
            c.window.minimum.width() + c.window.frame.left() + c.window.frame.right() <=
            c.areas.front().width();
        if (fits) {
            bool inside = false;
            // One area must hold the whole frame; straddling two screens doesn't count.
            for (const QRect& area : c.areas) inside = inside || area.contains(frame);
            EXPECT_TRUE(inside) << c.name;
        }
    }
    // With no areas the window keeps its size at the origin, without an offset for the frame.
    EXPECT_EQ(placeWindow({{400, 300}, {}, kTitleBar}, {}, {0, 0}), QRect(0, 0, 400, 300));
}

// The windows the registry opens, on the test's screens (a full HD one and a small one to its
// right, see the tests' screen file).
TEST(WindowRegistry, AWindowTooLargeForTheScreenThePersonIsOnOpensInsideIt) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* small = screens[1];
    const QRect area = small->availableGeometry();
    // Ensures the 820 high scene really has to shrink here.
    ASSERT_LT(area.height(), 820);

    WindowRegistry registry;
    registry.addScene({"director", "Director", QSize(1280, 820), [] { return new QWidget; }});
    registry.addScene({"talvane", "Talvane", QSize(1180, 820), [] { return new QWidget; }});
    // The pointer must be moved before open, as it decides the screen.
    QCursor::setPos(area.center());
    QWidget* director = registry.open("director");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(director));
    EXPECT_TRUE(area.contains(director->frameGeometry()))
        << ::testing::PrintToString(director->frameGeometry()) << " on "
        << ::testing::PrintToString(area);

    // On the large screen a window opens at its own size.
    QCursor::setPos(screens[0]->availableGeometry().center());
    director->hide();
    QWidget* main = registry.open("talvane");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    EXPECT_EQ(main->size(), QSize(1180, 820));
    EXPECT_TRUE(screens[0]->availableGeometry().contains(main->frameGeometry()))
        << ::testing::PrintToString(main->frameGeometry());
}

}  // namespace
}  // namespace talvane

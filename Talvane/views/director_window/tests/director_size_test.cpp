// How the director window uses its room: at its smallest size the side column scrolls as one and
// the crew keep their rows, at the default size three crew rows stay in view beside the calls, at
// every size each waiting call can be answered where it stands or a count says how many wait, on
// a large screen the party tiles grow wide enough for their names, and the Mix popover opens
// inside the screen's available area however little room its button leaves below it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "director_window/director_panel.hpp"
#include "director_window/headset_mix.hpp"
#include "director_window/messages_panel.hpp"
#include "director_window/party_tile.hpp"
#include "kit/elided_label.hpp"
#include "kit/popover_place.hpp"
#include "kit/scroll_area.hpp"
#include "shared/call_texts.hpp"
#include "shared/calls_panel.hpp"
#include "views_testing/director_rig.hpp"
#include "views_testing/layout_check.hpp"
#include "views_testing/test_waits.hpp"

namespace talvane {
namespace {

using testing::waitForWindowsAtRest;
using testing::scrollAreaOf;
using namespace intercom_engine;
using testing::DirectorRig;

// Forty crew, a call waiting and a dozen messages.
EngineSnapshot crowdWithACall() {
    EngineSnapshot s = testing::largeShowSnapshot(40, 8, 12);
    IncomingSignal call;
    call.id = 7;
    call.isCall = true;
    call.from = 100;
    call.fromName = "Crew member 0";
    call.fromRole = "Stage";
    s.incoming.push_back(call);
    return s;
}

TEST(DirectorSize, AtTheSmallestSizeTheSideColumnScrollsAsOneWithEveryCrewRow) {
    DirectorRig rig;
    rig.run(crowdWithACall());
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1000, 640);
    panel.show();
    waitForWindowsAtRest();
    ASSERT_TRUE(panel.sideScrollsAsOne());
    EXPECT_EQ(panel.crewRowCount(), 40u);
    // One scroll area holds the whole column; the crew card stands at its own height in it.
    QScrollArea* side = scrollAreaOf(panel.crewCard());
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(scrollAreaOf(side), nullptr);
    EXPECT_EQ(panel.messagesPanel()->list(), nullptr);
    EXPECT_TRUE(panel.callsPanel()->isVisible());
    EXPECT_GE(panel.crewCard()->height(), 40 * DirectorPanel::crewRowHeight);
    // Scrolled to the crew card, its heading and three rows or more are in view at once.
    side->verticalScrollBar()->setValue(panel.crewCard()->mapTo(side->widget(), QPoint()).y());
    waitForWindowsAtRest();
    QWidget* third = panel.crewRow(102);
    EXPECT_LE(third->mapTo(side->viewport(), QPoint(0, third->height())).y(), side->viewport()->height());
    const auto faults = gallery::findLayoutFaults(&panel);
    EXPECT_TRUE(faults.empty()) << gallery::describe(faults).toStdString();

    // A window tall enough gives every card its own room again, with the same crew.
    panel.resize(1000, 900);
    waitForWindowsAtRest();
    EXPECT_FALSE(panel.sideScrollsAsOne());
    EXPECT_EQ(panel.crewRowCount(), 40u);
    EXPECT_NE(panel.messagesPanel()->list(), nullptr);
}

// The part of `widget` that its ancestors up to the window leave in view.
QRect shownPart(QWidget* widget) {
    if (!widget->isVisible()) return {};
    QRect shown = widget->rect();
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        shown &= QRect(widget->mapFrom(up, QPoint()), up->size());
        if (up->isWindow()) break;
    }
    return shown;
}

IncomingSignal callFrom(std::uint64_t id, std::string name) {
    IncomingSignal call;
    call.id = id;
    call.isCall = true;
    call.from = 101;
    call.fromName = std::move(name);
    call.fromRole = "Camera";
    return call;
}

TEST(DirectorSize, AtTheSmallestSizeEveryIncomingCallIsInViewWhereverTheCrewAreScrolled) {
    DirectorRig rig;
    EngineSnapshot s = crowdWithACall();
    rig.run(s);
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1000, 640);
    panel.show();
    waitForWindowsAtRest();
    ASSERT_TRUE(panel.sideScrollsAsOne());
    QScrollArea* side = scrollAreaOf(panel.crewCard());
    ASSERT_NE(side, nullptr);
    side->verticalScrollBar()->setValue(side->verticalScrollBar()->maximum());
    waitForWindowsAtRest();
    ASSERT_GT(side->verticalScrollBar()->value(), 0);
    QWidget* first = panel.callsPanel()->item("call-7");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(shownPart(first), first->rect());

    // A second and a third call while the crew are scrolled down: each arrives in view.
    for (std::uint64_t id : {8, 9}) {
        SCOPED_TRACE(id);
        s.incoming.push_back(callFrom(id, "Crew member " + std::to_string(id)));
        rig.deliver(s);
        waitForWindowsAtRest();
        QWidget* card = panel.callsPanel()->item("call-" + QString::number(id));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(shownPart(card), card->rect());
    }
    // The crew below still scroll to three rows at once.
    side->verticalScrollBar()->setValue(panel.crewCard()->mapTo(side->widget(), QPoint()).y());
    waitForWindowsAtRest();
    QWidget* third = panel.crewRow(102);
    EXPECT_LE(third->mapTo(side->viewport(), QPoint(0, third->height())).y(), side->viewport()->height());
    const auto faults = gallery::findLayoutFaults(&panel);
    EXPECT_TRUE(faults.empty()) << gallery::describe(faults).toStdString();
}

// Whether a widget that reads `text` (a label, or a chip by its accessible name) stands whole in
// view.
bool readsWholeInView(QWidget* window, const QString& text) {
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<const QLabel*>(widget);
        if ((label ? label->text() : widget->accessibleName()) == text &&
            shownPart(widget) == widget->rect())
            return true;
    }
    return false;
}

// The calls whose name, Decline or Answer are not whole in view.
QStringList callsOutOfView(CallsPanel* calls) {
    QStringList out;
    for (const QString& key : calls->callKeys())
        for (QWidget* part : calls->answerParts(key))
            if (shownPart(part) != part->rect()) {
                out << key;
                break;
            }
    return out;
}

TEST(DirectorSize, EveryWaitingCallCanBeAnsweredInViewOrIsCountedAtEverySize) {
    struct Case {
        QSize size;
        std::size_t calls;
        // Where the window has the room, every call stands whole in view and nothing is counted.
        bool roomForAll;
    };
    for (const Case c : {Case{QSize(1000, 640), 2, true}, Case{QSize(1000, 640), 3, false},
                         Case{QSize(1280, 820), 2, false}, Case{QSize(1280, 820), 3, false},
                         Case{QSize(1920, 1200), 2, true}, Case{QSize(1920, 1200), 3, true}}) {
        SCOPED_TRACE(QStringLiteral("%1×%2, %3 calls")
                         .arg(c.size.width())
                         .arg(c.size.height())
                         .arg(c.calls)
                         .toStdString());
        DirectorRig rig;
        EngineSnapshot s = testing::largeShowSnapshot(16, 8, 6);
        rig.run(s);
        DirectorPanel panel(rig.host, true, false);
        panel.resize(c.size);
        panel.show();
        waitForWindowsAtRest();
        // The calls come in one after another while the window is open.
        for (std::uint64_t id = 1; id <= c.calls; ++id) {
            s.incoming.push_back(callFrom(id, "Caller " + std::to_string(id)));
            rig.deliver(s);
            waitForWindowsAtRest();
            const QString waiting = shared_view::callsWaitingText(id);
            const QStringList out = callsOutOfView(panel.callsPanel());
            if (!out.isEmpty()) {
                EXPECT_TRUE(readsWholeInView(&panel, waiting))
                    << out.join(' ').toStdString() << " out of view and no \""
                    << waiting.toStdString() << "\"";
            }
            // The call that has just come in is brought into view whole.
            EXPECT_FALSE(out.contains("call-" + QString::number(id))) << id;
        }
        if (c.roomForAll) {
            EXPECT_EQ(callsOutOfView(panel.callsPanel()), QStringList());
            EXPECT_FALSE(readsWholeInView(&panel, shared_view::callsWaitingText(c.calls)));
        }
        const auto faults = gallery::findLayoutFaults(&panel);
        EXPECT_TRUE(faults.empty()) << gallery::describe(faults).toStdString();

        // Answered down to one, the count goes and the last call stands whole in view.
        s.incoming.resize(1);
        rig.deliver(s);
        waitForWindowsAtRest();
        EXPECT_EQ(callsOutOfView(panel.callsPanel()), QStringList());
        EXPECT_FALSE(readsWholeInView(&panel, shared_view::callsWaitingText(1)));
    }
}

TEST(DirectorSize, AtTheDefaultSizeThreeCrewRowsStayInViewBesideTheCalls) {
    DirectorRig rig;
    EngineSnapshot s = crowdWithACall();
    for (std::uint64_t id : {8, 9}) {
        IncomingSignal more = s.incoming.front();
        more.id = id;
        s.incoming.push_back(more);
    }
    rig.run(s);
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    waitForWindowsAtRest();
    ASSERT_FALSE(panel.sideScrollsAsOne());
    QScrollArea* list = scrollAreaOf(panel.crewRow(100));
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->viewport()->height(), 3 * DirectorPanel::crewRowHeight);
}

TEST(DirectorSize, OnALargeScreenTheTilesGrowUntilTheirNamesFit) {
    DirectorRig rig;
    EngineSnapshot s = testing::largeShowSnapshot(10, 8, 0);
    s.parties[1].name = "Stage managers and runners";
    rig.run(s);
    auto nameShown = [](DirectorTile* tile) {
        for (ElidedLabel* label : tile->findChildren<ElidedLabel*>())
            if (label->text() == "Stage managers and runners") return label->shownLines().join(' ') == label->text();
        return false;
    };
    struct Case {
        QSize size;
        bool nameFits;
    };
    for (const Case c : {Case{QSize(1920, 1200), true}, Case{QSize(1000, 640), false}}) {
        DirectorPanel panel(rig.host, true, false);
        panel.resize(c.size);
        panel.show();
        waitForWindowsAtRest();
        TileGrid* grid = panel.tileGrid();
        DirectorTile* tile = grid->tile("party-1");
        ASSERT_NE(tile, nullptr) << c.size.width();
        EXPECT_EQ(nameShown(tile), c.nameFits) << c.size.width();
        if (c.nameFits) {
            // Two wide columns fill the height that four narrow ones would leave empty.
            EXPECT_EQ(grid->columnsFor(grid->width()), 2);
            EXPECT_GT(tile->width(), 400);
            EXPECT_EQ(grid->madeTileCount(), 8u);
        }
    }
    // With more parties than fill the column, as many columns as fit.
    rig.deliver(testing::largeShowSnapshot(10, 30, 0));
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1920, 1200);
    panel.show();
    waitForWindowsAtRest();
    EXPECT_EQ(panel.tileGrid()->columnsFor(panel.tileGrid()->width()), 4);
}

TEST(DirectorSize, TheMixPopoverStaysOnTheScreenAndScrollsWhenTallerThanTheRoom) {
    DirectorRig rig;
    rig.run(testing::largeShowSnapshot(3, 8, 0));
    QWidget window;
    auto* button = new DirectorMixButton(*rig.station, &window);
    window.resize(300, 120);
    button->move(20, 20);
    window.show();
    waitForWindowsAtRest();
    const QRect available = availableAreaAround(button);
    ASSERT_FALSE(available.isEmpty());
    // The button 110 points above the area's bottom: too little room below for the popover.
    window.move(available.left() + 200, available.bottom() - 20 - button->height() - 110);
    waitForWindowsAtRest();
    button->click();
    waitForWindowsAtRest();
    ASSERT_TRUE(button->isOpen());
    DirectorMixPopover* popover = button->popover();
    EXPECT_TRUE(available.contains(popover->geometry()))
        << popover->geometry().y() << " " << popover->geometry().height() << " in " << available.height();
    const QRect onScreen(button->mapToGlobal(QPoint()), button->size());
    EXPECT_LE(popover->geometry().bottom(), onScreen.top()) << "opened above the button";
    if (popover->height() < popover->sizeHint().height()) {
        EXPECT_TRUE(popover->scrollArea()->overflows());
    }
    const auto faults = gallery::findLayoutFaults(&window);
    EXPECT_TRUE(faults.empty()) << gallery::describe(faults).toStdString();
    popover->close();
}

}  // namespace
}  // namespace talvane

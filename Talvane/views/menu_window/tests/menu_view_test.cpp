// The menu-bar window over a host that records every operation: what shows for a model state, and
// which operation each control calls.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/kit_look.hpp"
#include "kit/palette.hpp"
#include "kit/person_avatar.hpp"
#include "kit/scroll_area.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "menu_window/menu_view.hpp"
#include "platform/qt_wait.hpp"
#include "shared/call_texts.hpp"
#include "shared/calls_panel.hpp"
#include "shared/feed_state_view.hpp"
#include "shared/join_requests.hpp"
#include "shared/person_menu.hpp"
#include "shared/view_parts.hpp"
#include "views_testing/main_rig.hpp"
#include "views_testing/view_fixtures.hpp"

namespace talvane {
namespace {

using testing::click;
using testing::json;
using testing::kBusy;
using testing::MainRig;
using testing::waitUntil;

// The view gets its first size by hand because followContent leaves a hidden window alone. From
// show onwards the size has to follow by itself.
TEST(MenuViewTest, AsAWindowItsSizeFollowsWhatItShows) {
    MainRig rig(json(R"({"server": "running"})"));
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    menu.resize(menu.sizeHint());
    menu.show();
    const int quiet = menu.height();

    // Crew and join requests arrive while it is open: it grows to show them, not to scroll.
    const MainRig busy(json(kBusy));
    // The second rig serves only to turn the busy fixture into a status document; the menu stays
    // connected to the first host.
    rig.host->setStatus(busy.host->doc);
    // The resize is queued on a timer, so the new height has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return menu.height() > quiet; }));
    EXPECT_EQ(menu.size(), menu.sizeHint());
    EXPECT_LE(menu.height(), MenuView::kMaxHeight);

    rig.host->setStatus(std::nullopt);
    // Returning to the very same height shows that emptied blocks leave no gap behind.
    ASSERT_TRUE(waitUntil([&] { return menu.height() == quiet; })) << "and shrinks back";
}

// The figure and the unit use fonts of 28 and 14 points, so equal top edges would not put them on
// one line; the baselines have to be worked out and compared.
TEST(MenuViewTest, AUnitStandsOnItsFiguresBaseline) {
    MainRig rig(json(R"({"server": "running", "status": {"stations": [
        {"id": 1, "name": "Ann", "report": {"rttMs": 20, "jitterMs": 3, "route": "Wired"}}]}})"));
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    menu.resize(menu.sizeHint());
    menu.show();
    // Lets the layouts place the labels before their positions are read.
    QApplication::processEvents();
    const auto labels = menu.tile(2)->findChildren<QLabel*>();
    auto find = [&](const QString& text) -> QLabel* {
        for (QLabel* label : labels)
            if (label->text() == text) return label;
        return nullptr;
    };
    QLabel* figure = find("13");
    QLabel* unit = find("ms");
    ASSERT_TRUE(figure && unit);
    // The baseline lies at the label's top edge plus its text inset plus the font's ascent. Both
    // labels are children of the same tile, so their y values can be compared directly.
    auto baseline = [](QLabel* label) {
        return label->y() + label->contentsMargins().top() + label->fontMetrics().ascent();
    };
    EXPECT_EQ(baseline(unit), baseline(figure));
}

// ---- Settings ----

// ---- Menu-bar window ----

TEST(MenuViewTest, StoppedStartingAndRunning) {
    // The window is never shown here: the queries work on a hidden view, and the refresh runs
    // inside the host's signal, so no waiting is needed.
    MainRig rig(json(R"({"server": "stopped"})"));
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(menu.statusLine(), QStringLiteral("Stopped"));
    EXPECT_EQ(menu.statusDotColour(), Palette::red());
    EXPECT_FALSE(menu.showsLiveChip());
    EXPECT_EQ(menu.tile(0)->texts(), (menu_view::StatTileTexts{"0", std::nullopt, "crew on"}));
    EXPECT_EQ(menu.tile(2)->texts().value, QStringLiteral("\u2013"));
    EXPECT_EQ(menu.crewLine(), QStringLiteral(" "));
    EXPECT_FALSE(menu.showsFeedsCard());
    EXPECT_FALSE(menu.showsUpdate());
    EXPECT_FALSE(menu.showsCalls());

    rig.host->setState(ServerController::State::starting());
    EXPECT_EQ(menu.statusLine(), QStringLiteral("Starting\u2026"));
    // The starting colour is private to the view's source, so the test can only rule out the other
    // two.
    EXPECT_NE(menu.statusDotColour(), Palette::red());
    EXPECT_NE(menu.statusDotColour(), Palette::green());

    rig.host->setState(ServerController::State::running());
    EXPECT_EQ(menu.crewLine(), QStringLiteral("No one is on yet. Phones on this Wi-Fi will see \u201CMain Campus\u201D."));
}

// Without a tray this is the window the director sees at every start: "Running" alone would pass
// a backup for the show the director saved.
TEST(MenuViewTest, SaysWhatLoadingPutInPlaceOfTheSavedShow) {
    MainRig rig(json(R"({"server": "running"})"));
    ShowConfig backup;
    backup.parties = {{"stage", "Stage", "blue", false, std::nullopt}};
    // The first text is not valid JSON, so loading falls back to the second, an intact backup.
    // This happens before the menu exists, which means the banner must come from the constructor's
    // own refresh and not from a signal.
    rig.loadShowFiles("{ half a setup", backup.encodeIndented());
    ASSERT_TRUE(rig.show->lastError());
    const QString told = *rig.show->lastError();
    EXPECT_TRUE(told.startsWith("Your saved setup couldn't be read, so the last backup is loaded."))
        << told.toStdString();
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    menu.resize(menu.sizeHint());
    menu.show();
    const int toldHeight = menu.height();
    // The status line reads just as it would after a normal start, so the banner alone tells the
    // director what happened.
    EXPECT_EQ(menu.statusLine(), QStringLiteral("Running \u00B7 Main Campus"));
    EXPECT_TRUE(testing::showsText(menu, told));

    LocalServer local(rig.http);
    // Differs from the loaded backup in one name, so applying it is a real edit.
    ShowConfig edited = backup;
    edited.parties[0].name = QStringLiteral("Main stage");
    rig.show->apply(edited, local);
    // The text goes at once, inside the signal; the height follows later through the queued
    // resize, which is why only that is waited for.
    EXPECT_FALSE(testing::showsText(menu, told));
    ASSERT_TRUE(waitUntil([&] { return menu.height() < toldHeight; }))
        << "and gives its room back";
}

TEST(MenuViewTest, BusyShowAndActions) {
    // The shared fixture is extended with an update and a feed, so that each optional block but
    // the calls and the load warning has something to show.
    QJsonObject fixture = json(kBusy);
    fixture["waitingUpdate"] = "2.2";
    fixture["feeds"] = QJsonArray{QJsonObject{{"name", "Program"}}};
    MainRig rig(fixture);
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(menu.showsLiveChip());
    EXPECT_EQ(menu.avatarCount(), 3);
    // The fixture's three names are few enough to be listed in full, so the expected line is the
    // locale's own list.
    EXPECT_EQ(menu.crewLine(), QLocale(QLocale::English, QLocale::UnitedStates).createSeparatedList({"Sam", "Riley", "Jo"}));
    EXPECT_EQ(menu.requests()->rowCount(), 2u);
    EXPECT_EQ(menu.tile(1)->texts().label, QStringLiteral("feed"));
    EXPECT_TRUE(menu.showsFeedsCard());
    EXPECT_EQ(menu.feedRowCount(), 1u);
    EXPECT_TRUE(menu.showsUpdate());
    EXPECT_EQ(menu.updateCard()->text(), QStringLiteral("Update 2.2 is ready"));

    click(menu.updateCard()->reviewButton());
    EXPECT_EQ(rig.updater.checks, 1);
    // The update check also activates the application, which the host records; clearing the list
    // lets the comparisons below start from nothing.
    rig.host->calls.clear();

    // "Settings…" stores the section before it opens the window.
    for (QAction* action : menu.gearMenu()->actions())
        if (action->text() == QStringLiteral("Settings\u2026")) action->trigger();
    EXPECT_EQ(rig.host->mainSection(), QStringLiteral("settings"));
    EXPECT_EQ(rig.host->calls, (QStringList{"open talvane", "activate"}));
    click(menu.directorButton());
    click(menu.openButton());
    EXPECT_EQ(rig.host->mainSection(), QStringLiteral("overview"));
    // Skips the two entries left by the settings item. In each pair the window opens before the
    // application is activated.
    EXPECT_EQ(rig.host->calls.mid(2), (QStringList{"open director", "activate", "open talvane", "activate"}));

    QAction* quit = menu.gearMenu()->actions().last();
    EXPECT_EQ(quit->text(), QStringLiteral("Quit Talvane"));
    EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));
    // The host records the request instead of ending the process, so the test can go on.
    quit->trigger();
    EXPECT_EQ(rig.host->calls.last(), QStringLiteral("quit"));

    // Crew and join requests both come from the status, so taking it away empties both, without
    // waiting.
    rig.host->setStatus(std::nullopt);
    EXPECT_FALSE(menu.showsLiveChip());
    EXPECT_EQ(menu.requests()->rowCount(), 0u);
    EXPECT_EQ(menu.avatarCount(), 0);
}

// A show with more join requests, calls and feeds than 600 points hold.
QJsonObject crowdedShow() {
    // Reading a nested JSON value gives a copy, so the status is taken out, changed and put back;
    // editing the copy alone would leave the fixture as it was.
    QJsonObject fixture = json(kBusy);
    QJsonObject status = fixture["status"].toObject();
    QJsonArray requests;
    // Eight requests with the ids 501 to 508.
    for (int i = 0; i < 8; ++i) requests.append(QJsonObject{{"id", 501 + i}, {"name", QString("Guest %1").arg(i)}});
    status["requests"] = requests;
    fixture["status"] = status;
    QJsonArray feeds;
    for (int i = 0; i < 6; ++i) feeds.append(QJsonObject{{"name", QString("Feed %1").arg(i)}});
    fixture["feeds"] = feeds;
    fixture["waitingUpdate"] = "2.2";
    fixture["director"] = json(R"({"snapshot": {"incoming": [
        {"id": 7, "isCall": true, "from": 2, "fromName": "Riley"},
        {"id": 8, "isCall": true, "from": 3, "fromName": "Jo"}]}})");
    return fixture;
}

// Checks the two promises of a full window: the buttons stay whole at both ends of the scroll
// range, and each visible label and button among the blocks can be scrolled fully into view.
TEST(MenuViewTest, ACrowdedShowScrollsBetweenTheHeaderAndTheButtons) {
    MainRig rig(crowdedShow());
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    menu.resize(menu.sizeHint());
    menu.show();
    // An exact match, because the rest of the test means nothing unless the content really exceeds
    // the limit.
    ASSERT_EQ(menu.height(), MenuView::kMaxHeight);
    ASSERT_EQ(menu.requests()->rowCount(), 8u);
    ASSERT_EQ(menu.feedRowCount(), 6u);
    ASSERT_TRUE(menu.showsCalls());

    ScrollArea* area = menu.blocksArea();
    QScrollBar* bar = area->verticalScrollBar();
    // The bar that is drawn and the scroll bar that holds the range are separate objects, and both
    // settle only after the layout has run.
    ASSERT_TRUE(waitUntil([&] { return area->bar()->isVisible() && bar->maximum() > 0; }, std::chrono::seconds(10)))
        << "the blocks need more than the window's height, and the bar says so";

    // The buttons stay whole below the scrolling part, whatever its position.
    for (int position : {bar->minimum(), bar->maximum()}) {
        bar->setValue(position);
        for (QWidget* button : {static_cast<QWidget*>(menu.directorButton()), static_cast<QWidget*>(menu.openButton())}) {
            const QRect inMenu(button->mapTo(&menu, QPoint(0, 0)), button->size());
            EXPECT_TRUE(menu.rect().contains(inMenu));
            // QRect::bottom is the last row inside the rectangle, so an area with top 100 and
            // height 300 has its bottom at 399. A button that follows it starts at 400 or below.
            EXPECT_GE(inMenu.top(), area->geometry().bottom());
        }
    }

    // Every label and button of every block can be brought fully into view, the last block too.
    const QRect viewport = area->viewport()->rect();
    int reached = 0;
    for (QWidget* part : area->widget()->findChildren<QWidget*>()) {
        // Hidden parts and plain containers are passed over; a container may be taller than the
        // viewport and could never fit into it.
        if (!part->isVisible() || !(qobject_cast<QLabel*>(part) || qobject_cast<QAbstractButton*>(part))) continue;
        area->ensureWidgetVisible(part, 0, 0);
        // Mapped after the scrolling, since the position within the viewport depends on it.
        const QRect shown(part->mapTo(area->viewport(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(viewport.contains(shown)) << part->metaObject()->className() << " "
                                              << qPrintable(part->property("text").toString());
        ++reached;
    }
    // Guards the loop itself, which would also pass if it found no parts to check.
    EXPECT_GT(reached, 30);
    bar->setValue(bar->maximum());
    // The point is just past the last row of the blocks. With blocks of 900 in a view of 400, the
    // furthest position is 500, and the point lands at 900 - 500 = 400, the view's height.
    EXPECT_EQ(area->widget()->mapTo(area->viewport(), QPoint(0, area->widget()->height())).y(), viewport.height())
        << "the end of the blocks is the end of the view";
}

// The chip under the header that reads `text`, whole in the menu and above the blocks, or null.
Chip* countAboveTheBlocks(MenuView& menu, const QString& text) {
    // The name tells the count from the other chips, such as the live one, and the position check
    // refuses a chip that reaches into the blocks.
    for (Chip* chip : menu.findChildren<Chip*>()) {
        const QRect at(chip->mapTo(&menu, QPoint()), chip->size());
        if (chip->isVisible() && chip->accessibleName() == text && menu.rect().contains(at) &&
            at.bottom() < menu.blocksArea()->geometry().top())
            return chip;
    }
    return nullptr;
}

// Eight join requests stand above the calls, so the calls begin too far down to be seen when the
// window opens.
TEST(MenuViewTest, ACallBelowWhatTheBlocksShowIsCountedUnderTheHeader) {
    MainRig rig(crowdedShow());
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    menu.resize(menu.sizeHint());
    menu.show();
    ASSERT_TRUE(menu.showsCalls());
    const QString waiting = shared_view::callsWaitingText(menu.calls()->callKeys().size());
    // Makes sure the expected text is not a count of zero.
    ASSERT_FALSE(menu.calls()->callKeys().isEmpty());
    // The chip depends on where the layout puts the calls, which is known only after events have
    // run.
    EXPECT_TRUE(waitUntil([&] { return countAboveTheBlocks(menu, waiting) != nullptr; }, std::chrono::seconds(10)))
        << "the join requests push the calls below the blocks' view, and nothing says \"" << waiting.toStdString()
        << "\"";
    // Scrolled down to the calls, the count stays where it is.
    QScrollBar* bar = menu.blocksArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Gives the view the chance to react to the scrolling, so a chip that wrongly disappeared
    // would be noticed.
    QApplication::processEvents();
    EXPECT_NE(countAboveTheBlocks(menu, waiting), nullptr);
}

// The counterpart to the crowded show: below the height limit, sizeHint has to match the blocks
// closely enough to leave no scroll range at all. One case is nearly empty, the other has a crew
// and a feed.
TEST(MenuViewTest, AShowThatFitsDoesNotScroll) {
    for (const char* show : {R"({"server": "stopped"})",
                             R"({"server": "running", "feeds": [{"name": "Program"}],
                                 "status": {"stations": [{"id": 1, "name": "Ann"}, {"id": 2, "name": "Bo"}]}})"}) {
        MainRig rig(json(show));
        MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
        menu.resize(menu.sizeHint());
        menu.show();
        EXPECT_LT(menu.height(), MenuView::kMaxHeight) << show;
        EXPECT_EQ(menu.blocksArea()->verticalScrollBar()->maximum(), 0) << "the window is as tall as its blocks: " << show;
        EXPECT_FALSE(menu.blocksArea()->bar()->isVisible()) << show;
    }
}

// One person more than there are avatars, plus a feed: three avatars, a crew of four, and the
// fourth person only as "1 more".
TEST(MenuViewTest, FourCrewAndARingingCall) {
    MainRig rig(json(R"({"server": "running", "status": {"stations": [
        {"id": 1, "name": "Ann"}, {"id": 2, "name": "Bo"}, {"id": 3, "name": "Cy"}, {"id": 4, "name": "Di"},
        {"id": 5, "name": "Program", "feed": true}]},
      "director": {"snapshot": {"incoming": [{"id": 7, "isCall": true, "from": 2, "fromName": "Bo"}]}}})"));
    MenuView menu(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(menu.avatarCount(), 3);
    // Each avatar overlaps the one before it by 8 points.
    const auto avatars = menu.findChildren<PersonAvatar*>();
    // findChildren lists these in the order in which they were created, which is left to right, so
    // neighbours in the list are neighbours on screen.
    ASSERT_EQ(avatars.size(), 3);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(avatars[i]->mapTo(&menu, QPoint()).x() - avatars[i - 1]->mapTo(&menu, QPoint()).x(), 30 - 8);
    EXPECT_EQ(menu.crewLine(), QStringLiteral("Ann, Bo, Cy and 1 more"));
    EXPECT_EQ(menu.tile(0)->texts().value, QStringLiteral("4"));
    EXPECT_EQ(menu.tile(1)->texts().label, QStringLiteral("feed"));
    EXPECT_TRUE(menu.showsCalls());
    // The key is built from the incoming entry's id, 7.
    EXPECT_EQ(menu.calls()->itemKeys(), QStringList{"call-7"});
    // An empty snapshot ends the call, and the panel hides within the same signal.
    rig.director.deliver(testing::snapshotFrom(QJsonObject{}));
    EXPECT_FALSE(menu.showsCalls());
}

}  // namespace
}  // namespace talvane

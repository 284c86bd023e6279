// How the director window lays itself out and what it creates: tiles made only in view, no new
// widgets for a snapshot where only meters and ages moved, the header's chip beside the title,
// the tally chip beside a crew member's name, the switch, the messages list held at its end, and
// the Mix popover closing from its own button.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include "director_window/crew_row.hpp"
#include "director_window/cue_bar.hpp"
#include "director_window/director_panel.hpp"
#include "director_window/headset_mix.hpp"
#include "director_window/messages_panel.hpp"
#include "director_window/party_tile.hpp"
#include "kit/scroll_area.hpp"
#include "kit/styled_button.hpp"
#include "kit/switch_button.hpp"
#include "shared/calls_panel.hpp"
#include "views_testing/director_rig.hpp"
#include "views_testing/test_waits.hpp"

namespace talvane {
namespace {

using testing::waitForWindowsAtRest;
using testing::scrollAreaOf;
using namespace intercom_engine;
using testing::DirectorRig;

QSet<QWidget*> allWidgets() {
    const QWidgetList list = QApplication::allWidgets();
    return {list.begin(), list.end()};
}

TEST(DirectorLayout, TileGridMakesTilesOnlyAsTheyComeIntoView) {
    DirectorRig rig;
    rig.run(testing::largeShowSnapshot(10, 20, 0));
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    QApplication::processEvents();
    TileGrid* grid = panel.tileGrid();
    ASSERT_EQ(grid->partyCount(), 20u);
    // Three columns fit; of seven rows only the first few are on screen.
    EXPECT_GT(grid->madeTileCount(), 0u);
    EXPECT_LT(grid->madeTileCount(), 20u);
    EXPECT_NE(grid->tile("party-0"), nullptr);
    EXPECT_EQ(grid->tile("party-19"), nullptr);

    QScrollArea* scroll = scrollAreaOf(grid);
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_NE(grid->tile("party-19"), nullptr);
    EXPECT_EQ(grid->tile("party-19")->geometry(), grid->cellRect(19));

    // A party that leaves takes its tile; the others keep theirs.
    DirectorTile* first = grid->tile("party-0");
    EngineSnapshot fewer = testing::largeShowSnapshot(10, 19, 0);
    rig.deliver(fewer);
    EXPECT_EQ(grid->partyCount(), 19u);
    EXPECT_EQ(grid->tile("party-19"), nullptr);
    EXPECT_EQ(grid->tile("party-0"), first);
}

TEST(DirectorLayout, OnlyLevelsAndDelaysChangingCreatesNoWidget) {
    DirectorRig rig;
    EngineSnapshot s = testing::largeShowSnapshot(60, 20, 100);
    rig.run(s);
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1600, 900);
    panel.show();
    QApplication::processEvents();

    const QSet<QWidget*> before = allWidgets();
    for (int step = 1; step <= 5; ++step) {
        testing::advanceLevelsAndDelays(s, step);
        rig.deliver(s);
        ASSERT_EQ(rig.station->snapshot(), s);  // each one was a change the panel had to show
    }
    QApplication::processEvents();
    EXPECT_EQ(allWidgets(), before);
}

TEST(DirectorLayout, LiveChipFollowsTheTitleAndTheVoiceControlIsASwitch) {
    DirectorRig rig;
    rig.run(testing::largeShowSnapshot(3, 2, 0));
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    QApplication::processEvents();
    ASSERT_TRUE(panel.showsLiveChip());
    int titleBlockRight = panel.titleLabel()->geometry().right();
    for (auto* label : panel.findChildren<QLabel*>())
        if (label->text() == panel.subtitleText())
            titleBlockRight = std::max(titleBlockRight, label->geometry().right());
    // The title block, then 16 points, then the chip; the flexible space comes after it.
    EXPECT_EQ(panel.liveChip()->geometry().left() - titleBlockRight - 1, 16);

    auto* voice = qobject_cast<SwitchButton*>(panel.voiceSwitch());
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->text(), "Voice-activated");
    EXPECT_EQ(voice->toolTip(), "Locked talk only sends while you're speaking");
    QTest::mouseClick(voice, Qt::LeftButton, {}, QPoint(4, voice->height() / 2));  // on the title
    EXPECT_TRUE(rig.station->voiceActivated());
    EXPECT_TRUE(voice->isChecked());
}

TEST(DirectorLayout, KeysReadTheirStateAsTheirAccessibleValue) {
    DirectorRig rig;
    EngineSnapshot s = testing::largeShowSnapshot(2, 2, 0);
    rig.run(s);
    DirectorTile tile(*rig.station, s.parties[0]);
    auto value = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Value);
    };
    auto name = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(tile.talkKey()), "Talk to Party 0");
    EXPECT_EQ(value(tile.talkKey()), "Off");
    EXPECT_EQ(name(tile.listenKey()), "Listen to Party 0");
    tile.listenKey()->click();
    tile.refresh();
    EXPECT_EQ(value(tile.listenKey()), rig.station->listen().count("party-0") ? "On" : "Off");

    rig.station->setVoiceActivated(true);
    tile.talkKey()->click();
    tile.refresh();
    EXPECT_EQ(value(tile.talkKey()), "Waiting for your voice");
    EXPECT_EQ(tile.talkKey()->face().text, "Speak to talk");

    DirectorPanel panel(rig.host, true, false);
    EXPECT_EQ(name(panel.allTalkKey()), "All talk");
    EXPECT_EQ(value(panel.allTalkKey()), "Off");
}

TEST(DirectorLayout, ClickingTheHeaderAndSideControlsLeavesSpaceWithThePanel) {
    DirectorRig rig;
    rig.run(testing::largeShowSnapshot(3, 2, 3));
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    waitForWindowsAtRest();
    panel.setFocus();
    std::vector<QWidget*> clicked{panel.voiceSwitch(),
                                  panel.mixButton(),
                                  panel.allTalkKey(),
                                  panel.messagesPanel()->sendButton(),
                                  panel.crewCard(),
                                  panel.cueBar(),
                                  panel.messagesPanel()->list()->viewport()};
    for (QWidget* control : clicked) {
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, control->height() / 2));
        EXPECT_EQ(panel.focusWidget(), &panel) << control->metaObject()->className();
        if (auto* mix = qobject_cast<DirectorMixButton*>(control); mix && mix->isOpen())
            mix->popover()->close();
    }
    // The message field is the one control that takes the focus, and Space then types.
    QTest::mouseClick(panel.messagesPanel()->entryField(), Qt::LeftButton);
    EXPECT_EQ(panel.focusWidget(), panel.messagesPanel()->entryField());
}

TEST(DirectorLayout, TallyChipSitsBesideTheName) {
    DirectorRig rig;
    EngineSnapshot s = testing::largeShowSnapshot(1, 1, 0);  // crew member 0 is on air
    rig.run(s);
    CrewRowActions actions;
    DirectorCrewRow row(actions, *rig.station, s.stations[2]);
    row.resize(420, 56);
    row.show();
    QApplication::processEvents();
    ASSERT_EQ(row.tallyText(), "LIVE");
    EXPECT_EQ(row.tallyChip()->geometry().left() - row.nameLabel()->geometry().right() - 1, 6);
}

TEST(DirectorLayout, EveryCrewRowKeepsMessagePingAndCallInTheSameColumns) {
    DirectorRig rig;
    // The server lets the first and third crew member be moved; the second is this computer's.
    TalvaneStatus listed;
    for (std::uint32_t id : {100u, 102u}) {
        listed.stations.push_back(TalvaneStatus::Station{});
        listed.stations.back().id = id;
    }
    rig.host.doc = listed;
    rig.run(testing::largeShowSnapshot(3, 2, 0));
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    waitForWindowsAtRest();
    ASSERT_NE(panel.crewRow(100)->personMenu(), nullptr);
    ASSERT_EQ(panel.crewRow(101)->personMenu(), nullptr);
    auto columns = [&](std::uint32_t id) {
        DirectorCrewRow* row = panel.crewRow(id);
        std::vector<int> x;
        for (QWidget* button : {static_cast<QWidget*>(row->messageButton()),
                                static_cast<QWidget*>(row->pingButton()),
                                static_cast<QWidget*>(row->callButton())})
            x.push_back(button->mapTo(&panel, QPoint()).x());
        return x;
    };
    EXPECT_EQ(columns(101), columns(100));
    EXPECT_EQ(columns(102), columns(100));
    // The menu comes and goes with the server's word; the buttons stay where they are.
    const std::vector<int> before = columns(100);
    rig.host.setStatus(TalvaneStatus{});
    waitForWindowsAtRest();
    EXPECT_EQ(panel.crewRow(100)->personMenu(), nullptr);
    EXPECT_EQ(columns(100), before);
}

TEST(DirectorLayout, MessagesListStaysAtItsEndAndComesBackForANewMessage) {
    DirectorRig rig;
    EngineSnapshot s = testing::largeShowSnapshot(3, 2, 1);
    rig.run(s);
    MessagesPanel panel(*rig.station, false);
    panel.resize(420, 420);
    panel.show();
    waitForWindowsAtRest();
    // A short list sits at the bottom of the list, next to the composer.
    EXPECT_EQ(panel.listEnd(), 0);
    QWidget* row = panel.list()->widget()->childAt(40, panel.list()->viewport()->height() - 30);
    EXPECT_NE(row, nullptr);

    s = testing::largeShowSnapshot(3, 2, 40);
    rig.deliver(s);
    panel.refresh();  // the window does this on every snapshot
    waitForWindowsAtRest();
    ASSERT_GT(panel.listEnd(), 0);
    EXPECT_EQ(panel.listPosition(), panel.listEnd());

    // Reading further up is left alone while nothing new comes...
    panel.list()->verticalScrollBar()->setValue(0);
    testing::advanceLevelsAndDelays(s, 1);
    rig.deliver(s);
    panel.refresh();  // the window does this on every snapshot
    waitForWindowsAtRest();
    EXPECT_EQ(panel.listPosition(), 0);
    // ...and a newer message brings the end back into view.
    s = testing::largeShowSnapshot(3, 2, 41);
    rig.deliver(s);
    panel.refresh();  // the window does this on every snapshot
    waitForWindowsAtRest();
    EXPECT_EQ(panel.listPosition(), panel.listEnd());
}

TEST(DirectorLayout, AMessageWithoutSpacesWrapsInsideTheList) {
    DirectorRig rig;
    EngineSnapshot s = testing::largeShowSnapshot(3, 2, 1);
    // Long enough to need more lines than the list has room for in any typeface.
    s.messages[0].text = "https://example.invalid/" + std::string(2000, 'a');
    rig.run(s);
    MessagesPanel panel(*rig.station, false);
    panel.resize(420, 420);
    panel.show();
    waitForWindowsAtRest();
    QWidget* content = panel.list()->widget();
    EXPECT_LE(content->width(), panel.list()->viewport()->width());
    // The text took several lines instead.
    EXPECT_GT(panel.listEnd(), 0);
}

TEST(DirectorLayout, MixButtonTogglesThePopoverAndAClickOnItClosesIt) {
    DirectorRig rig;
    QWidget window;
    auto* button = new DirectorMixButton(*rig.station, &window);
    window.resize(300, 200);
    button->move(20, 20);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(button->toolTip(), "Your headset mix");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->isOpen());
    EXPECT_EQ(button->popover()->width(), 380);
    EXPECT_GE(button->popover()->y(), button->mapToGlobal(QPoint(0, button->height())).y());

    // Through the window, as a real click comes: the press lands on the open popover, which
    // closes, and must not open again from the same click.
    QWindow* handle = window.windowHandle();
    const QPoint centre = button->geometry().center();
    QTest::mouseClick(handle, Qt::LeftButton, {}, centre);
    QApplication::processEvents();
    EXPECT_FALSE(button->isOpen());
    QTest::mouseClick(handle, Qt::LeftButton, {}, centre);
    QApplication::processEvents();
    EXPECT_TRUE(button->isOpen());
}

TEST(DirectorLayout, ASpeakToTalkKeyWrapsAndIsNeverShortened) {
    DirectorRig rig;
    rig.station->setVoiceActivated(true);
    rig.run(testing::largeShowSnapshot(3, 4, 0));
    rig.station->toggleTalk("party-0");
    ASSERT_TRUE(rig.station->waitingForVoice("party-0"));
    for (const QSize size : {QSize(1000, 640), QSize(1280, 820), QSize(1600, 900)}) {
        DirectorPanel panel(rig.host, true, false);
        panel.resize(size);
        panel.show();
        waitForWindowsAtRest();
        FaceKey* key = panel.tileGrid()->tile("party-0")->talkKey();
        EXPECT_EQ(key->face().text, "Speak to talk");
        EXPECT_TRUE(key->showsWholeText()) << size.width();
        EXPECT_EQ(key->textLines().join(' '), "Speak to talk") << size.width();
    }
}

TEST(DirectorLayout, AtTheSmallestSizeTheColumnsFitAndNoScrollAreaHoldsAnother) {
    DirectorRig rig;
    rig.run(testing::largeShowSnapshot(40, 8, 5));
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1000, 640);
    panel.show();
    waitForWindowsAtRest();
    EXPECT_EQ(panel.width(), 1000);
    // Two tile columns fit beside the 420-point side column and its margins.
    EXPECT_EQ(panel.tileGrid()->columnsFor(panel.tileGrid()->width()), 2);
    for (QScrollArea* area : panel.findChildren<QScrollArea*>()) {
        if (!area->isVisible()) continue;  // the calls' area while nobody calls
        EXPECT_EQ(area->widget()->width(), area->viewport()->width()) << "nothing hides past a sideways edge";
        for (QWidget* up = area->parentWidget(); up; up = up->parentWidget())
            EXPECT_EQ(qobject_cast<QScrollArea*>(up), nullptr);
    }
    // The side column is 420 wide with 24 points to the window's edge.
    EXPECT_EQ(panel.crewCard()->mapTo(&panel, QPoint(panel.crewCard()->width(), 0)).x(), 1000 - 24);
}

TEST(DirectorLayout, EmptyTextsSitAtTheTopOfTheirTallCards) {
    DirectorRig rig;
    rig.host.state = ServerController::State::stopped();
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1600, 900);
    panel.show();
    waitForWindowsAtRest();
    ASSERT_TRUE(panel.showsNobodyOn());
    auto topOf = [&](QWidget* within, const QString& text) -> int {
        for (QLabel* label : within->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return label->mapTo(within, QPoint()).y();
        return -1;
    };
    // Under the heading and its divider, however tall the card.
    const int nobody = topOf(panel.crewCard(), "Nobody else is on yet.");
    EXPECT_GT(nobody, 0);
    EXPECT_LT(nobody, 90);
    EXPECT_GT(panel.crewCard()->height(), 500);
    ASSERT_TRUE(panel.messagesPanel()->showsEmptyText());
    EXPECT_EQ(topOf(panel.messagesPanel()->list()->widget(),
                    "Crew who can't talk can type to you. Messages are read aloud in your headset."),
              18);
}

TEST(DirectorLayout, WithoutCallsOrRequestsTheMessagesCardStandsAtTheTopOfTheSideArea) {
    DirectorRig rig;
    rig.host.state = ServerController::State::stopped();
    for (const QSize size : {QSize(1000, 640), QSize(1600, 900)}) {
        DirectorPanel panel(rig.host, true, false);
        panel.resize(size);
        panel.show();
        waitForWindowsAtRest();
        ASSERT_TRUE(panel.callsPanel()->isHidden());
        int partiesTop = -1;
        for (QLabel* label : panel.findChildren<QLabel*>())
            if (label->isVisible() && label->text() == "Parties") partiesTop = label->mapTo(&panel, QPoint()).y();
        EXPECT_EQ(panel.messagesPanel()->mapTo(&panel, QPoint()).y(), partiesTop) << size.width();
    }
}

TEST(DirectorLayout, ThePopoversMaskCoversItsWholeOutlineWithTheArrowTip) {
    DirectorRig rig;
    DirectorMixPopover popover(*rig.station);
    popover.setWindowFlags(Qt::Popup);
    popover.pointArrowAt(190);
    popover.resize(380, 300);
    popover.show();
    waitForWindowsAtRest();
    const QRegion mask = popover.mask();
    const int top = DirectorMixPopover::arrowHeight;
    EXPECT_TRUE(mask.contains(QPoint(190, 0))) << "the arrow's tip";
    for (int x : {30, 100, 260, 350}) EXPECT_TRUE(mask.contains(QPoint(x, top))) << "the top edge at " << x;
    EXPECT_TRUE(mask.contains(QPoint(0, 150))) << "the left edge";
    EXPECT_TRUE(mask.contains(QPoint(379, 150))) << "the right edge";
    EXPECT_TRUE(mask.contains(QPoint(190, 299))) << "the bottom edge";
    EXPECT_FALSE(mask.contains(QPoint(20, 1))) << "beside the arrow, the desktop shows";
}

}  // namespace
}  // namespace talvane

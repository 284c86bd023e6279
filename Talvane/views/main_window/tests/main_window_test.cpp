// The main window, its sections and the join requests over a host that records every
// operation: what shows for a model state, and which operation each control calls.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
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
#include "kit/confirm_dialog.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "main_window/announcer_voice_card.hpp"
#include "main_window/crew_view.hpp"
#include "main_window/feeds_view.hpp"
#include "main_window/overview_view.hpp"
#include "main_window/quorvel_card.hpp"
#include "main_window/settings_view.hpp"
#include "main_window/talvane_window.hpp"
#include "platform/qt_print.hpp"
#include "platform/qt_wait.hpp"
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

// ---- Main window ----

TEST(TalvaneWindowTest, FollowsTheStoredSectionLiveAndKeepsOnlyItsView) {
    MainRig rig(json(kBusy));
    // The section is stored before the window exists, so the first checks cover what the window
    // reads while it is being built; the later changes cover following it live.
    rig.host->setMainSection("crew");
    TalvaneWindow window(*rig.host, true);
    EXPECT_EQ(window.currentSection(), TalvaneSection::crew);
    EXPECT_EQ(window.highlightedSection(), TalvaneSection::crew);
    // A QPointer turns null when its widget is destroyed. No events are processed between the
    // change of section and the check, so the old view has to be deleted at once; a deleteLater
    // would leave it alive here.
    QPointer<QWidget> crew = window.sectionView();
    EXPECT_TRUE(qobject_cast<CrewView*>(crew));

    rig.host->setMainSection("settings");
    EXPECT_EQ(window.currentSection(), TalvaneSection::settings);
    EXPECT_TRUE(qobject_cast<SettingsView*>(window.sectionView()));
    EXPECT_TRUE(crew.isNull()) << "the crew view went with its section";

    // The click goes the long way round: the row stores the section with the host, and the window
    // then follows the stored value as it does for any other change.
    QTest::mouseClick(window.sidebarRow(TalvaneSection::feeds), Qt::LeftButton);
    EXPECT_EQ(rig.host->mainSection(), QStringLiteral("feeds"));
    EXPECT_TRUE(qobject_cast<FeedsView*>(window.sectionView()));
}

TEST(TalvaneWindowTest, AnUnknownStoredValueShowsTheOverviewAndStaysStored) {
    MainRig rig(json(kBusy));
    // "Crew" with a capital is not a known raw value. The window falls back for display but must
    // not write its fallback to the store, which the last check reads back.
    rig.host->setMainSection("Crew");
    TalvaneWindow window(*rig.host, true);
    EXPECT_EQ(window.currentSection(), TalvaneSection::overview);
    EXPECT_EQ(window.highlightedSection(), TalvaneSection::overview);
    EXPECT_TRUE(qobject_cast<OverviewView*>(window.sectionView()));
    EXPECT_EQ(rig.host->mainSection(), QStringLiteral("Crew"));
}

TEST(TalvaneWindowTest, SetupSectionsComeFromTheFactoryOrAPlaceholder) {
    MainRig rig(json(kBusy));
    rig.host->setMainSection("parties");
    QList<TalvaneSection> asked;
    // The label is made outside the factory so that its address can be compared. It isn't touched
    // after the section changes below, since a section's view goes away with its section.
    auto* made = new QLabel("parties view");
    // The factory may answer with a null pointer, and the window then has to supply a view of its
    // own. Recording the sections shows that it is asked once on entering each one, in order.
    TalvaneWindow window(*rig.host, false, [&](TalvaneSection section, TalvaneHost&) -> QWidget* {
        asked << section;
        return section == TalvaneSection::parties ? made : nullptr;
    });
    EXPECT_EQ(window.sectionView(), made);
    rig.host->setMainSection("tally");
    EXPECT_EQ(asked, (QList<TalvaneSection>{TalvaneSection::parties, TalvaneSection::tally}));
    EXPECT_NE(window.sectionView(), nullptr) << "a placeholder stands in";
}

TEST(TalvaneWindowTest, SidebarReportsTheCurrentSectionAsSelectedToAssistiveTechnology) {
    MainRig rig(json(kBusy));
    rig.host->setMainSection("crew");
    TalvaneWindow window(*rig.host, true);
    // Collects the names of the rows reported as selected, so one comparison proves both that the
    // right row is selected and that no other is. It returns a value, which rules out the fatal
    // ASSERT checks inside it; hence the plain check followed by a skip when a row has no
    // accessible interface.
    auto selectedRows = [&] {
        QStringList selected;
        for (TalvaneSection section : shared_view::allSections()) {
            QAccessibleInterface* row = QAccessible::queryAccessibleInterface(window.sidebarRow(section));
            EXPECT_TRUE(row);
            if (!row) continue;
            EXPECT_EQ(row->role(), QAccessible::Button);
            EXPECT_TRUE(row->state().selectable);
            // The two flags have to agree, so that a reader announcing either one tells the same
            // story.
            EXPECT_EQ(row->state().checked, row->state().selected);
            if (row->state().selected) selected << row->text(QAccessible::Name);
        }
        return selected;
    };
    EXPECT_EQ(selectedRows(), QStringList{"Crew"});

    rig.host->setMainSection("settings");
    EXPECT_EQ(selectedRows(), QStringList{"Settings"});

    // An unknown stored value highlights the overview, and so does the reader.
    rig.host->setMainSection("Crew");
    EXPECT_EQ(selectedRows(), QStringList{"Overview"});

    // Pressing a row through its accessible action selects its section like a click.
    QAccessibleInterface* feeds = QAccessible::queryAccessibleInterface(window.sidebarRow(TalvaneSection::feeds));
    ASSERT_TRUE(feeds && feeds->actionInterface());
    // This goes through the accessibility action and not a mouse event, and still has to end in
    // the host's stored section.
    feeds->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(rig.host->mainSection(), QStringLiteral("feeds"));
    EXPECT_EQ(selectedRows(), QStringList{"Program feeds"});
}

TEST(TalvaneWindowTest, ALongFooterLineBreaksBeforeItsDotAndKeepsItsText) {
    MainRig rig(json(kBusy));
    TalvaneWindow window(*rig.host, true);
    // The size is fixed and the window is shown because the footer's break depends on the width
    // its label really gets. Processing events lets the layout settle before that width is read.
    window.resize(980, 680);
    window.show();
    QApplication::processEvents();
    const QString line = QStringLiteral("TALVANE 1.4.2 \u00B7 192.168.1.20:7700");
    // The window keeps the unbroken line apart from what the label draws. A break put in for width
    // must not turn up in this text.
    EXPECT_EQ(window.footerLine(), line) << "what is copied and read out is the line itself";
    QLabel* shown = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text().startsWith(QLatin1String("TALVANE"))) shown = label;
    ASSERT_NE(shown, nullptr);
    // Whether the line fits depends on the machine's font, so the test measures it with the
    // label's own metrics and then expects the matching form. In the broken form the space before
    // the dot gives way to the line break, leaving the dot to open the second line.
    const bool fits = shown->fontMetrics().horizontalAdvance(line) <= shown->contentsRect().width();
    EXPECT_EQ(shown->text(), fits ? line : QStringLiteral("TALVANE 1.4.2\n\u00B7 192.168.1.20:7700"));
}

TEST(CrewViewTest, FixedColumnsGiveWayInProportionOnlyBelowTheirWidths) {
    struct Case {
        int cellsWidth;
        std::vector<int> widths;
    };
    // The order is name, role, parties, delay, headset. The four fixed columns add up to 570 and
    // the parties column wants at least 120, which makes 690 the turning point. At 405, taking off
    // 120 leaves 285, half of 570, so each fixed column is halved. In every case the widths add up
    // to the width given.
    const Case cases[] = {
        {1000, {200, 150, 430, 90, 130}},  // room to spare: PARTIES takes it
        {690, {200, 150, 120, 90, 130}},   // exactly the fixed columns and PARTIES' least
        {405, {100, 75, 120, 45, 65}},     // half the room: every fixed column at half
        {100, {0, 0, 100, 0, 0}},          // less than PARTIES' least
    };
    for (const Case& c : cases) EXPECT_EQ(CrewTable::columnWidths(c.cellsWidth), c.widths) << c.cellsWidth;
}

TEST(JoinRequestsTest, TheChipStandsBesideTheName) {
    MainRig rig(json(kBusy));
    JoinRequestsPanel panel(*rig.host, JoinRequestsPanel::Arrangement::column, 14);
    // Rows have no useful geometry until the panel has a size and its layout has run, so it is
    // shown and the events are processed before anything is measured.
    panel.resize(344, 600);
    panel.show();
    QApplication::processEvents();
    JoinRequestRow* row = panel.row(501);
    ASSERT_NE(row, nullptr);
    const auto labels = row->findChildren<ElidedLabel*>();
    const auto name = std::find_if(labels.begin(), labels.end(), [](ElidedLabel* l) { return l->text() == "Hannah"; });
    ASSERT_NE(name, labels.end());
    Chip* chip = row->findChild<Chip*>();
    ASSERT_NE(chip, nullptr);
    // QRect::right() is the last pixel inside the rectangle, one less than left plus width, so the
    // extra 1 is taken off to get the true gap of 6.
    EXPECT_EQ(chip->geometry().left() - (*name)->geometry().right() - 1, 6);
}

TEST(JoinRequestsTest, CardsStandTheirSpacingApartNotCountingTheirShadow) {
    struct Case {
        JoinRequestsPanel::Arrangement arrangement;
        int width;  // one column either way
        int gap;
    };
    // Both panels are given 14, but the grid keeps its own gap of 16. At 500 wide it has a single
    // column, as two would need 2 * 320 + 16 = 656, so its cards stack like the column's and can
    // be measured the same way.
    for (const Case& c : {Case{JoinRequestsPanel::Arrangement::column, 344, 14},
                          Case{JoinRequestsPanel::Arrangement::grid, 500, 16}}) {
        MainRig rig(json(kBusy));
        JoinRequestsPanel panel(*rig.host, c.arrangement, 14);
        // The kit's style is what leaves a card's shadow out of its footprint.
        KitStyle kitStyle;
        for (std::uint64_t id : {501, 502}) panel.row(id)->setStyle(&kitStyle);
        panel.resize(c.width, panel.heightForWidth(c.width));
        panel.show();
        QApplication::processEvents();
        // A row's geometry includes the room for its shadow, so that much is taken off the bottom
        // to find the edge of the card itself.
        const QRect first = panel.row(501)->geometry().adjusted(0, 0, 0, -BrandCard::shadowRoom);
        EXPECT_EQ(panel.row(502)->y() - first.bottom() - 1, c.gap) << c.width;
        // The last card's shadow is not counted in the panel's height either, so the panel ends at
        // the card's edge and the row reaches past it by the shadow's room.
        EXPECT_EQ(panel.height(), panel.row(502)->geometry().bottom() + 1 - BrandCard::shadowRoom) << c.width;
        // A widget doesn't own a style set on it. The style was declared after the panel and is
        // destroyed before it, so the rows must let go of it here or they would be left with a
        // dangling pointer.
        for (std::uint64_t id : {501, 502}) panel.row(id)->setStyle(nullptr);
    }
}

TEST(TalvaneWindowTest, FooterFollowsTheStatus) {
    MainRig rig(json(kBusy));
    TalvaneWindow window(*rig.host, true);
    EXPECT_EQ(window.footerLine(), QStringLiteral("TALVANE 1.4.2 \u00B7 192.168.1.20:7700"));
    // Losing the status has to reach the footer through the host's change notice; nothing here
    // asks the window to refresh.
    rig.host->setStatus(std::nullopt);
    EXPECT_EQ(window.footerLine(), QStringLiteral("TALVANE \u2013 \u00B7 not running"));
}

// ---- Join requests ----

TEST(JoinRequestsTest, CardsFollowTheRequestsAndKeepAChosenRole) {
    MainRig rig(json(kBusy));
    // The two cards appear in the order of the requests, and each row is found by its request's id
    // and not by its position.
    JoinRequestsPanel panel(*rig.host, JoinRequestsPanel::Arrangement::column);
    EXPECT_EQ(panel.rowIds(), (std::vector<std::uint64_t>{501, 502}));
    JoinRequestRow* hannah = panel.row(501);
    EXPECT_EQ(hannah->role(), QStringLiteral("Camera")) << "the first role that does not manage";
    EXPECT_EQ(hannah->chipText(), QStringLiteral("Signed in"));
    EXPECT_EQ(panel.row(502)->accountText(), QStringLiteral("No Quorvel account"));
    // A choice other than the preset, so that the later check can tell a kept role from one preset
    // again.
    hannah->chooseRole("Audio");

    TalvaneStatus next = *rig.host->doc;
    // Removes the second request, 502, and leaves 501 untouched in a new status document.
    next.requests->erase(next.requests->begin() + 1);
    rig.host->setStatus(next);
    EXPECT_EQ(panel.rowIds(), (std::vector<std::uint64_t>{501}));
    // Comparing addresses proves that the card was reused. A panel that rebuilt its rows on each
    // status would lose the chosen role, and with a server reporting regularly that would happen
    // while someone is still choosing.
    EXPECT_EQ(panel.row(501), hannah) << "the card stays in place";
    EXPECT_EQ(hannah->role(), QStringLiteral("Audio"));

    // A missing list, as opposed to an empty one, and then a missing status must both clear the
    // cards. The row pointer from above is not used past this point.
    next.requests.reset();
    rig.host->setStatus(next);
    EXPECT_EQ(panel.rowCount(), 0u);
    rig.host->setStatus(std::nullopt);
    EXPECT_EQ(panel.rowCount(), 0u);
}

TEST(JoinRequestsTest, LetInAndDeclineCallTheServer) {
    MainRig rig(json(kBusy));
    JoinRequestsPanel panel(*rig.host, JoinRequestsPanel::Arrangement::column);
    click(panel.row(501)->letInButton());
    click(panel.row(502)->declineButton());
    // Letting in sends the request's id with the role shown on the card, here the preset one;
    // declining needs the id alone.
    EXPECT_EQ(rig.host->calls, (QStringList{"approve 501 Camera", "decline 502"}));
}

TEST(JoinRequestsTest, LetInIsRefusedForARoleTheShowNoLongerHas) {
    MainRig rig(json(kBusy));
    JoinRequestsPanel panel(*rig.host, JoinRequestsPanel::Arrangement::column);
    JoinRequestRow* row = panel.row(501);
    // The new list lacks the role the card holds. The card keeps showing it and switches the
    // button off, so nobody is let in under a different role without the user having picked it.
    rig.host->setRoles({"Director", "Audio"});
    EXPECT_EQ(row->role(), QStringLiteral("Camera")) << "a chosen role is never overwritten";
    EXPECT_FALSE(row->letInButton()->isEnabled());
    row->letInButton()->click();
    // click() does nothing on a disabled button, so the signal is also sent by hand. That reaches
    // the handler itself, which must check the role again and not rely on the button being off.
    emit row->letInButton()->clicked();
    EXPECT_TRUE(rig.host->calls.isEmpty());
}

TEST(JoinRequestsTest, WithoutRolesLetInStaysOffAndDeclineStillWorks) {
    QJsonObject fixture = json(kBusy);
    // With an empty role list there is nothing to preset, so the picker is empty and the card has
    // no role to send.
    fixture["roles"] = QJsonArray();
    MainRig rig(fixture);
    JoinRequestsPanel panel(*rig.host, JoinRequestsPanel::Arrangement::column);
    JoinRequestRow* row = panel.row(501);
    EXPECT_TRUE(row->role().isEmpty());
    EXPECT_EQ(row->rolePicker()->count(), 0);
    EXPECT_FALSE(row->letInButton()->isEnabled());
    // The preset is made when the card is created. Roles arriving later fill the picker at most;
    // picking one is left to the user.
    rig.host->setRoles({"Camera"});
    EXPECT_TRUE(row->role().isEmpty()) << "roles added later preset nothing";
    click(row->declineButton());
    EXPECT_EQ(rig.host->calls, QStringList{"decline 501"});
}

TEST(JoinRequestsTest, GridFillsAsManyColumnsOf320AsFit) {
    MainRig rig(json(kBusy));
    TalvaneStatus three = *rig.host->doc;
    three.requests->push_back({503, "Grace", false, 0, {}, {}});
    rig.host->setStatus(three);
    JoinRequestsPanel panel(*rig.host, JoinRequestsPanel::Arrangement::grid);
    // Two columns need 2 * 320 + 16 = 656, so 655 is one pixel short. At 1100 three fit, needing 3
    // * 320 + 2 * 16 = 992, and a fourth would need 1328.
    EXPECT_EQ(panel.columnsFor(656), 2);
    EXPECT_EQ(panel.columnsFor(655), 1);
    EXPECT_EQ(panel.columnsFor(1100), 3);
    // The height depends on the width through the number of columns, so it is asked for the same
    // 700 that is set. That gives two columns and puts the third card on a second row.
    panel.resize(700, panel.heightForWidth(700));
    EXPECT_EQ(panel.row(501)->y(), panel.row(502)->y());
    EXPECT_GT(panel.row(503)->y(), panel.row(501)->y()) << "two cells, then one";
}

// ---- Crew ----

TEST(CrewViewTest, RowsMenusAndActions) {
    MainRig rig(json(kBusy));
    CrewView view(*rig.host);
    CrewTable* table = view.table();
    EXPECT_EQ(table->headingCount(), QStringLiteral("3 connected"));
    EXPECT_FALSE(table->showsNobody());
    // Rows are looked up by station id. The role is shown as the station reports it, in lower
    // case, although the show's own list spells it "Camera"; the menu below has to match the two.
    EXPECT_EQ(table->rowTexts(2), (QStringList{"Riley", "camera", "Production", "29 ms", "Wired"}));
    EXPECT_EQ(table->rowTexts(3), (QStringList{"Jo \u00B7 guest \u00B7 remote", "Audio", "\u2013", "16 ms", "Connecting"}));
    EXPECT_EQ(table->personMenu(1), nullptr) << "this computer's own station gets no menu";
    PersonMenu* menu = table->personMenu(2);
    ASSERT_TRUE(menu);

    // "Move to": camera shows against Camera; choosing it calls nothing, choosing Audio moves.
    QMenu* built = menu->buildMenu();
    // The submenu is reached as the first action of the menu, so "Move to" has to stay at the top
    // for this test to find it.
    QMenu* moveTo = built->actions().first()->menu();
    ASSERT_TRUE(moveTo);
    for (QAction* action : moveTo->actions())
        if (action->text() == "Camera") {
            EXPECT_TRUE(action->isChecked());
            // Triggering the role the person already has must not reach the host. The single call
            // recorded below proves it, since that move would have come first.
            action->trigger();
        }
    for (QAction* action : moveTo->actions())
        if (action->text() == "Audio") action->trigger();
    EXPECT_EQ(rig.host->calls, QStringList{"move 2 Audio"});

    // A role dropped from the show since the menu was built goes on to the model, whose rule
    // refuses it (the crew section's test over the model).
    QMenu* stale = menu->buildMenu();
    // The roles change between building the menu and using it. Unlike the join card, which refuses
    // a dropped role itself, the menu passes the move on, so a second identical call is expected.
    rig.host->setRoles({"Director", "Camera"});
    for (QAction* action : stale->actions().first()->menu()->actions())
        if (action->text() == "Audio") action->trigger();
    EXPECT_EQ(rig.host->calls, (QStringList{"move 2 Audio", "move 2 Audio"}));

    // Asking opens a dialog and returns at once, so the test goes on while it is open. Modality is
    // limited to the window, which leaves the other windows usable.
    menu->askToRemove();
    ASSERT_TRUE(menu->confirmation());
    EXPECT_EQ(menu->confirmation()->windowModality(), Qt::WindowModal);
    menu->confirmation()->cancelButton()->click();
    // The dialog closes through the event loop, so the end of the confirmation is waited for.
    // Asking again before that could meet the old dialog still open.
    EXPECT_TRUE(waitUntil([&] { return !menu->confirming(); }));
    // The two calls are the moves from above: cancelling sent nothing.
    EXPECT_EQ(rig.host->calls.size(), 2);
    menu->askToRemove();
    ASSERT_EQ(menu->confirmation()->confirmButton()->text(), "Remove");
    menu->confirmation()->confirmButton()->click();
    EXPECT_EQ(rig.host->calls.last(), QStringLiteral("remove 2"));
}

// The crew section over the busy status, shown 1100 wide.
struct ShownCrewView {
    // The members below are built before this body runs, so the view can be sized and shown here.
    // Processing events settles the layout that the geometry checks read.
    ShownCrewView() {
        view.resize(1100, 900);
        view.show();
        QApplication::processEvents();
    }
    // Must stay ahead of the view: members are built in the order they are declared and destroyed
    // in reverse, and the view holds on to this rig's host.
    MainRig rig{json(kBusy)};
    CrewView view{*rig.host};
};

TEST(CrewViewTest, GridTakesTheWholeWidth) {
    ShownCrewView shown;
    CrewView& view = shown.view;
    EXPECT_EQ(view.requests()->width(), 1100);
    // Three columns share what two gaps of 16 leave: (1100 - 32) / 3 = 356. The second card then
    // starts at 356 + 16 = 372.
    EXPECT_EQ(view.requests()->row(502)->x(), (1100 - 2 * 16) / 3 + 16) << "three columns";
}

TEST(CrewViewTest, EachColumnTitleStandsOverItsRowsTexts) {
    ShownCrewView shown;
    CrewView& view = shown.view;
    // Titles and row texts sit in different parents, so their positions are mapped to the view
    // before being compared. Hidden labels are skipped. A text that isn't found returns -1, and
    // two of those would compare equal, so the failure is recorded explicitly.
    auto leftOf = [&](const QString& text) {
        for (ElidedLabel* label : view.findChildren<ElidedLabel*>())
            if (label->isVisible() && label->text() == text) return label->mapTo(&view, QPoint(0, 0)).x();
        ADD_FAILURE() << "no label " << text.toStdString();
        return -1;
    };
    EXPECT_EQ(leftOf("NAME"), leftOf("Riley")) << "past the rows' avatars";
    EXPECT_EQ(leftOf("ROLE"), leftOf("camera"));
    EXPECT_EQ(leftOf("HEADSET"), leftOf("Wired"));
}

TEST(CrewViewTest, NobodyWithoutCrewAndNoGridWithoutRequests) {
    // The one station is a feed. It is connected but is not crew, so the count is 0 and the empty
    // message shows.
    MainRig rig(json(R"({"server": "running", "status": {"stations": [{"id": 9, "name": "Program", "feed": true}]}})"));
    CrewView view(*rig.host);
    EXPECT_EQ(view.table()->headingCount(), QStringLiteral("0 connected"));
    EXPECT_TRUE(view.table()->showsNobody());
    // The view itself is never shown here, so isVisible() would be false whatever the panel did.
    // isHidden() tells whether the panel was hidden on purpose.
    EXPECT_TRUE(view.requests()->isHidden());
    rig.host->setStatus(std::nullopt);
    EXPECT_EQ(view.table()->headingCount(), QStringLiteral("0 connected"));
}

// ---- Overview ----

TEST(OverviewViewTest, ShowsTheStatusAndAddsAFeed) {
    QJsonObject fixture = json(kBusy);
    // The busy fixture is changed in two places: the microphone is refused, which brings up its
    // banner, and there is one input, without which a feed couldn't be added.
    fixture["micAllowed"] = false;
    fixture["inputs"] = QJsonArray{QJsonObject{{"uid", "usb"}, {"name", "ATEM"}, {"channels", 2}}};
    MainRig rig(fixture);
    QList<TalvaneSection> went;
    // The view doesn't change sections itself; it calls this function, and the list records where
    // it asked to go.
    OverviewView view(*rig.host, [&](TalvaneSection s) { went << s; });
    EXPECT_EQ(view.headlineText(), QStringLiteral("Main Campus is ready."));
    EXPECT_TRUE(view.showsMicBanner());
    EXPECT_FALSE(view.showsServerBanner());
    EXPECT_EQ(view.tile(0)->stat().note, QStringLiteral("Up 1 h 5 m"));
    // The tile counts the feeds the server reports, while the hint below depends on the feeds set
    // up on this computer. That is why one can be live while the hint still shows.
    EXPECT_EQ(view.tile(2)->stat().value, QStringLiteral("1 live"));
    EXPECT_EQ(view.addressLines(), (QStringList{"192.168.1.20:7700", "10.0.0.5:7700"}));
    EXPECT_EQ(view.crewTable()->personMenu(2), nullptr) << "read-only here";
    EXPECT_TRUE(view.showsFeedsHint());
    EXPECT_FALSE(view.showsNoInputs());

    // One click does three things: it adds a runner, named "Program" as the first one, asks for
    // the feeds section, and gives the page its first feed row, which ends the hint.
    click(view.addFeedButton());
    EXPECT_EQ(rig.feeds->runners().size(), 1u);
    EXPECT_EQ(rig.feeds->runners().front()->config().name, QStringLiteral("Program"));
    EXPECT_EQ(went, QList<TalvaneSection>{TalvaneSection::feeds});
    EXPECT_EQ(view.feedRowCount(), 1u);
    EXPECT_FALSE(view.showsFeedsHint());

    // The server stops answering: the last document stays with the supervisor, but the page tells
    // one state, the failure, everywhere.
    rig.host->setState(ServerController::State::failed("The media server isn't answering."));
    EXPECT_TRUE(view.showsServerBanner());
    EXPECT_EQ(view.headlineText(), QStringLiteral("Main Campus is down."));
    EXPECT_EQ(view.summaryText(), QStringLiteral("Phones can't reach this computer until the media server is back."));
    EXPECT_EQ(view.tile(0)->stat(), (main_view::OverviewStat{"Server", "Down", "\u2013", false}));
    EXPECT_EQ(view.tile(1)->stat().value, QStringLiteral("0 on")) << "the last document is not current";
    EXPECT_EQ(view.tile(2)->stat().value, QStringLiteral("0 live"));
    EXPECT_TRUE(view.addressLines().isEmpty());

    rig.host->setState(ServerController::State::starting());
    EXPECT_FALSE(view.showsServerBanner());
    EXPECT_EQ(view.headlineText(), QStringLiteral("Main Campus is starting."));
    EXPECT_EQ(view.summaryText(), QStringLiteral("Starting the media server\u2026"));
    EXPECT_EQ(view.tile(0)->stat(), (main_view::OverviewStat{"Server", "Starting", "\u2013", false}));

    // No new status is set in between. The kept document counts again as soon as the state is
    // running, so the three crew come back.
    rig.host->setState(ServerController::State::running());
    EXPECT_EQ(view.headlineText(), QStringLiteral("Main Campus is ready."));
    EXPECT_EQ(view.tile(1)->stat().value, QStringLiteral("3 on"));
}

// "Ready" with the show's parties listed would mislead while the crew are on another show.
TEST(OverviewViewTest, SaysSoWhileTheServerRunsAnotherShow) {
    MainRig rig(json(kBusy));
    OverviewView view(*rig.host, [](TalvaneSection) {});
    EXPECT_FALSE(view.showsOtherShowBanner());

    // Another program puts a show: the server reports other parties.
    TalvaneStatus other = *rig.host->status();
    // Just the parties are replaced in a copy of the status, so the banner's answer can come from
    // nothing but the comparison of parties.
    other.parties = {{"stage", "Stage", "blue", false}};
    rig.host->setStatus(other);
    EXPECT_TRUE(view.showsOtherShowBanner());
    // The server does run, so the headline stays as it was; the banner alone carries the
    // difference.
    EXPECT_EQ(view.headlineText(), QStringLiteral("Main Campus is ready."));

    // The window's show is what the server runs again.
    ShowConfig running;
    running.parties = {{"stage", "Stage", "blue", false, std::nullopt}};
    // This time the show changes and not the status, so the view has to compare again on either
    // kind of change.
    rig.show->setConfig(running);
    EXPECT_FALSE(view.showsOtherShowBanner());

    // No status, no claim either way.
    rig.show->setConfig(ShowConfig{});
    rig.host->setStatus(std::nullopt);
    EXPECT_FALSE(view.showsOtherShowBanner());
}

// "Ready" alone would pass a show loading changed for the one the director saved: the overview
// says what loading said, as Parties & roles does, until the director makes another setup current.
TEST(OverviewViewTest, SaysWhatLoadingPutInPlaceOfTheSavedShow) {
    MainRig rig(json(kBusy));
    // A role name an earlier editor saved with a space at its end.
    rig.loadShowFiles(R"({"parties":[],"roles":[{"name":"Director"},{"name":"Crew "}]})");
    const QString told =
        "Your saved setup is loaded with the spaces at the ends of its role names removed.";
    EXPECT_EQ(rig.show->lastError(), told);
    OverviewView view(*rig.host, [](TalvaneSection) {});
    EXPECT_EQ(view.headlineText(), QStringLiteral("Main Campus is ready."));
    EXPECT_TRUE(testing::showsText(view, told));

    LocalServer local(rig.http);
    ShowConfig edited = rig.show->config();
    edited.roles[1].name = QStringLiteral("Stage crew");
    // Applying an edited setup replaces the loaded one as the current show. That ends the message,
    // and the open view has to drop its text without being rebuilt.
    rig.show->apply(edited, local);
    EXPECT_FALSE(testing::showsText(view, told));
}

TEST(OverviewViewTest, WithoutInputsAddFeedIsDisabledWithItsReasonAndLeadsNowhere) {
    MainRig rig(json(R"({"server": "stopped"})"));
    QList<TalvaneSection> went;
    OverviewView view(*rig.host, [&](TalvaneSection s) { went << s; });
    EXPECT_FALSE(view.addFeedButton()->isEnabled());
    EXPECT_TRUE(view.showsNoInputs());
    // The button is disabled, so this click must have no effect: no runner is added and the view
    // doesn't ask to change section.
    click(view.addFeedButton());
    EXPECT_TRUE(rig.feeds->runners().empty());
    EXPECT_TRUE(went.isEmpty());
}

TEST(OverviewViewTest, ThePhonesSentencePromisesAddressesOnlyWhenThereAreSome) {
    MainRig rig(json(kBusy));
    OverviewView view(*rig.host, [](TalvaneSection) {});
    EXPECT_TRUE(view.phonesIntroText().endsWith("type one of these:"));
    EXPECT_FALSE(view.addressLines().isEmpty());

    TalvaneStatus noAddress = *rig.host->status();
    // The server still runs but reports no address, so the sentence tells the user to connect to a
    // network. With no status at all, further down, it says instead that the addresses come once
    // the server is running.
    noAddress.addresses.clear();
    rig.host->setStatus(noAddress);
    EXPECT_TRUE(view.addressLines().isEmpty());
    EXPECT_EQ(view.phonesIntroText(),
              QStringLiteral("\u201CMain Campus\u201D shows up on its own for phones on the same Wi-Fi. This computer "
                             "has no network address yet: connect it to the Wi-Fi or network the phones use."));

    rig.host->setStatus(std::nullopt);
    EXPECT_EQ(view.phonesIntroText(),
              QStringLiteral("\u201CMain Campus\u201D shows up on its own for phones on the same Wi-Fi. The addresses "
                             "phones can type in show here once the server is running."));
}

// ---- Program feeds ----

const char* kFeeds = R"({
  "inputs": [{"uid": "usb", "name": "ATEM", "channels": 2}, {"uid": "mono", "name": "Mic", "channels": 1},
             {"uid": "dante", "name": "Dante", "channels": 8}],
  "feeds": [{"name": "Program", "deviceUID": "usb", "deviceName": "ATEM", "left": 0, "right": 1}]
})";

TEST(FeedsViewTest, EditorAppliesEachChangeAndSaves) {
    MainRig rig(json(kFeeds));
    FeedsView view(*rig.host);
    ASSERT_EQ(view.editorCount(), 1u);
    FeedEditor* editor = view.editor(0);
    // The runner holds the config that the editor changes, so reading it after each step shows
    // that the change was applied and not just displayed.
    FeedRunner* runner = rig.feeds->runners().front();
    EXPECT_EQ(editor->caption(), QStringLiteral("STEREO IN \u00B7 MONO OUT \u00B7 64 KBPS"));

    // None (mono).
    QComboBox* right = editor->rightPicker();
    EXPECT_EQ(right->itemText(0), QStringLiteral("None (mono)"));
    // A combo box sends activated when a user picks an item, not when code sets the index, so the
    // test sends it by hand. Item 0 is "None", which puts each channel one place after its number
    // in this picker.
    emit right->activated(0);
    EXPECT_FALSE(runner->config().rightChannel);
    EXPECT_EQ(editor->caption(), QStringLiteral("MONO \u00B7 64 KBPS"));
    // The stored feeds are decoded straight after the change: saving happens with each edit,
    // without a separate save step.
    EXPECT_FALSE(decodeFeedConfigs(rig.defaults.value("feeds").toByteArray())->front().rightChannel) << "saved";

    // An eight-channel input.
    const int dante = editor->inputPicker()->findData("dante");
    // Moving to another input sets the channels afresh. The feed was just made mono, and still the
    // right channel is 1 again afterwards.
    emit editor->inputPicker()->activated(dante);
    EXPECT_EQ(runner->config().deviceUID, QStringLiteral("dante"));
    EXPECT_EQ(runner->config().rightChannel, 1);
    EXPECT_EQ(editor->leftPicker()->count(), 8);
    // One more than the left picker's eight, for "None (mono)" at the top.
    EXPECT_EQ(editor->rightPicker()->count(), 9);

    // Names: surrounding spaces kept, a blank name not applied.
    editor->nameField()->setText("  Band  ");
    // Setting the text alone applies nothing that this test relies on; Return is what commits the
    // name.
    emit editor->nameField()->returnPressed();
    EXPECT_EQ(runner->config().name, QStringLiteral("  Band  "));
    editor->nameField()->setText("   ");
    emit editor->nameField()->returnPressed();
    EXPECT_EQ(runner->config().name, QStringLiteral("  Band  "));

    // Off with no server known: saved, nothing starts.
    editor->onSwitch()->click();
    EXPECT_FALSE(runner->config().enabled);
    EXPECT_FALSE(decodeFeedConfigs(rig.defaults.value("feeds").toByteArray())->front().enabled);
}

TEST(FeedsViewTest, TurningOffAFeedWithAServerStopsIt) {
    MainRig rig(json(kFeeds));
    FeedRunner* runner = rig.feeds->runners().front();
    // Given before the view is made, so the runner is already at work when the switch is first
    // clicked. The timer stands for that work throughout this test: present while the feed runs,
    // null once it is stopped.
    rig.feeds->setServer("127.0.0.1:7700");
    FeedsView view(*rig.host);
    ASSERT_NE(runner->timer(), nullptr);
    view.editor(0)->onSwitch()->click();
    EXPECT_EQ(runner->timer(), nullptr);
    EXPECT_EQ(runner->state(), FeedRunner::State{FeedRunner::State::off{}});
    view.editor(0)->onSwitch()->click();
    EXPECT_NE(runner->timer(), nullptr);

    // The server is gone: the runner still remembers its address, but that port may be another
    // program's by now, so turning the feed on again starts nothing until the next server runs.
    rig.feeds->clearServer();
    rig.feeds->stop();
    // Two clicks, off and on again. The feed ends up enabled in its config and yet has no timer,
    // so being enabled and running have to be kept apart.
    view.editor(0)->onSwitch()->click();
    view.editor(0)->onSwitch()->click();
    EXPECT_TRUE(runner->config().enabled);
    EXPECT_EQ(runner->timer(), nullptr);
    EXPECT_EQ(runner->state(), FeedRunner::State{FeedRunner::State::off{}});
}

TEST(FeedsViewTest, MissingDeviceAddAndRemove) {
    QJsonObject fixture = json(kFeeds);
    QJsonArray feeds = fixture["feeds"].toArray();
    // A copy of the first feed whose device is not among the inputs. It still asks for two
    // channels, which the left picker offers even though the device's real count can't be known.
    QJsonObject gone = feeds[0].toObject();
    gone["deviceUID"] = "gone";
    gone["deviceName"] = "Shure";
    gone["name"] = "Lav";
    feeds.append(gone);
    fixture["feeds"] = feeds;
    MainRig rig(fixture);
    FeedsView view(*rig.host);
    FeedEditor* lav = view.editor(1);
    EXPECT_EQ(lav->inputPicker()->currentText(), QStringLiteral("Shure (not connected)"));
    EXPECT_EQ(lav->leftPicker()->count(), 2);
    // Choosing the entry that is already shown for the missing device must leave the config alone;
    // taking it as a new input would overwrite the remembered device.
    emit lav->inputPicker()->activated(lav->inputPicker()->currentIndex());
    EXPECT_EQ(rig.feeds->runners()[1]->config().deviceUID, QStringLiteral("gone")) << "nothing applied";

    click(view.addButton());
    ASSERT_EQ(rig.feeds->runners().size(), 3u);
    // Named by its place: two feeds exist, so the new one is "Feed 3".
    EXPECT_EQ(rig.feeds->runners()[2]->config().name, QStringLiteral("Feed 3"));
    EXPECT_EQ(view.editorCount(), 3u);
    // Removing the first feed has to take away the runner and its editor together, so both counts
    // are checked.
    view.editor(0)->removeButton()->click();
    EXPECT_EQ(rig.feeds->runners().size(), 2u);
    EXPECT_EQ(view.editorCount(), 2u);
}

TEST(FeedsViewTest, NoInputsDisablesAdd) {
    MainRig rig(json(R"({})"));
    FeedsView view(*rig.host);
    EXPECT_FALSE(view.addButton()->isEnabled());
    EXPECT_TRUE(view.showsNoInputs());
    // Changing the host's list tells the view nothing. The inputs are read again when the refresh
    // button is clicked, and then the add button and the message change together.
    rig.host->inputs = {testing::audioInput("usb", "ATEM", 2)};
    click(view.refreshButton());
    EXPECT_TRUE(view.addButton()->isEnabled());
    EXPECT_FALSE(view.showsNoInputs());
}

TEST(FeedStateViewTest, ProblemShowsItsMessage) {
    MainRig rig(json(R"({"feeds": [{"name": "Lav", "deviceUID": "gone", "deviceName": "Shure", "state": "problem"}]})"));
    FeedStateView state(*rig.feeds->runners().front(), 84, Qt::AlignRight);
    EXPECT_FALSE(state.showsMeter());
    EXPECT_TRUE(state.shownText().contains("Shure")) << state.shownText().toStdString();

    // The message takes the width it needs, up to 200 points with its symbol, before it wraps;
    // the symbol stands right before it.
    state.resize(state.sizeHint().expandedTo(QSize(200, 0)));
    state.show();
    QApplication::processEvents();
    auto* text = state.findChild<ElidedLabel*>();
    auto* symbol = state.findChild<SymbolView*>();
    ASSERT_TRUE(text && symbol);
    const int natural = QFontMetrics(text->font()).horizontalAdvance(text->text());
    // The message gets its natural width plus one pixel, but no more than 200 - 13 - 6 = 181,
    // which is what the symbol and the gap leave. The minimum is taken because the natural width
    // depends on the machine's font.
    EXPECT_EQ(text->width(), std::min(natural + 1, 200 - 13 - 6));
    EXPECT_EQ(text->geometry().left() - symbol->geometry().right() - 1, 6);
}

TEST(SettingsViewTest, StationNameSaveRule) {
    MainRig rig(json(kBusy));
    SettingsView view(*rig.host);
    EXPECT_EQ(view.nameField()->text(), QStringLiteral("Main Campus"));
    EXPECT_FALSE(view.saveButton()->isEnabled());
    // Moves the cursor to the end without selecting, so the typed space is appended and doesn't
    // replace the name.
    view.nameField()->end(false);
    QTest::keyClicks(view.nameField(), " ");
    EXPECT_TRUE(view.saveButton()->isEnabled());
    click(view.saveButton());
    view.nameField()->clear();
    EXPECT_FALSE(view.saveButton()->isEnabled());
    // Return doesn't go through the button, so a cleared name reaches the host even though the
    // button is off. Whether to accept it is decided there, not in the view.
    emit view.nameField()->returnPressed();
    EXPECT_EQ(rig.host->calls, (QStringList{"rename Main Campus ", "rename "})) << "Return always asks the model";
}

// Both names go to the media server and to every phone: a control character, a line or paragraph
// separator or a bidirectional control, typed or pasted, is refused where it is typed.
TEST(SettingsViewTest, NamesRefuseControlCharacters) {
    MainRig rig(json(kBusy));
    SettingsView view(*rig.host);
    for (QLineEdit* field : {view.nameField(), view.directorField()}) {
        field->clear();
        QTest::keyClicks(field, "Hall");
        // A refused insertion is dropped whole: the harmless letters around the bad character
        // don't get in either, so the field still reads "Hall" after all six attempts.
        field->insert(QString("A") + QChar(0) + "B");
        field->insert(QStringLiteral("C\nD"));
        field->insert(QStringLiteral(u"E\u0085"));
        field->insert(QStringLiteral(u"F\u2028"));
        field->insert(QStringLiteral(u"\u202EG"));
        field->insert(QStringLiteral(u"\u2067H\u2069"));
        EXPECT_EQ(field->text(), QStringLiteral("Hall"));
        // The middle dot is outside ASCII and must be let through, so the rule can't be narrowed
        // to plain ASCII text.
        field->insert(QStringLiteral(u" \u00B7 Nord"));
        EXPECT_EQ(field->text(), QStringLiteral(u"Hall \u00B7 Nord"));
    }
    // The director's name reaches the station as the field is edited, with no save button, so the
    // refusal has to happen in the field itself.
    EXPECT_EQ(rig.director.station->name(), QStringLiteral(u"Hall \u00B7 Nord"));
}

TEST(SettingsViewTest, DirectorNameLoginUpdatesNetworkAndLog) {
    QJsonObject fixture = json(kBusy);
    // The host reports a failure to set the login item. The switch below is therefore expected to
    // go back to off after a click, with this text beside it.
    fixture["launchError"] = "Not permitted";
    QJsonArray log;
    for (int i = 1; i <= 500; ++i) log.append(QString::number(i));
    fixture["log"] = log;
    MainRig rig(fixture);
    SettingsView view(*rig.host);

    view.directorField()->clear();
    QTest::keyClicks(view.directorField(), "Sam");
    EXPECT_EQ(rig.director.station->name(), QStringLiteral("Sam"));
    // The name is also stored under its own key as it is typed, so it is not limited to the
    // running station.
    EXPECT_EQ(rig.defaults.stringValue("directorName"), QStringLiteral("Sam"));

    view.loginSwitch()->click();
    EXPECT_FALSE(view.loginSwitch()->isChecked()) << "the switch shows the model's value";
    EXPECT_EQ(rig.host->calls, QStringList{"login 1"});
    EXPECT_EQ(view.launchErrorText(), QStringLiteral("Not permitted"));

    click(view.checkNowButton());
    EXPECT_EQ(rig.updater.checks, 1);
    EXPECT_EQ(rig.host->calls.last(), QStringLiteral("activate"));
    rig.updater.canCheck = false;
    // The updater's fields are plain values, so changing one tells nobody. The signal is what
    // makes the view read them again.
    emit rig.updater.canCheckForUpdatesChanged();
    EXPECT_FALSE(view.checkNowButton()->isEnabled());
    // A check under way turns the button on again although a new one can't be started, so the
    // button depends on both fields.
    rig.updater.inProgress = true;
    emit rig.updater.canCheckForUpdatesChanged();
    EXPECT_TRUE(view.checkNowButton()->isEnabled());
    // A build with nowhere to look for updates says so beside the greyed-out button.
    EXPECT_TRUE(view.updatesDetailText().endsWith("during a show it waits in the tray."));
    // All three fields are set before the signal, so the view sees one consistent state: no
    // source, no check possible, none running.
    rig.updater.source = false;
    rig.updater.canCheck = false;
    rig.updater.inProgress = false;
    emit rig.updater.canCheckForUpdatesChanged();
    EXPECT_FALSE(view.checkNowButton()->isEnabled());
    EXPECT_TRUE(view.updatesDetailText().endsWith(
        "This copy was built without an update address, so it can't check for updates."));
    view.automaticChecksSwitch()->click();
    EXPECT_FALSE(rig.updates->automaticChecks());
    // The switch has to reach both the model and the updater behind it; a change in the first
    // alone would not stop the checks.
    EXPECT_FALSE(rig.updater.automatic);

    EXPECT_EQ(view.addressesText(), QStringLiteral("192.168.1.20:7700, 10.0.0.5:7700"));
    rig.host->setStatus(std::nullopt);
    EXPECT_EQ(view.addressesText(), QStringLiteral("\u2013"));

    EXPECT_FALSE(view.showsLog());
    // The log stays folded away until asked for. Opening it shows the last 200 of the 500 lines,
    // starting at 301.
    view.logToggle()->click();
    EXPECT_TRUE(view.showsLog());
    const QStringList lines = view.logText().split('\n');
    EXPECT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.front(), QStringLiteral("301"));
}

// ---- Organisation card ----

TEST(QuorvelCardTest, CodeFormSubmitsOnlyTenDigits) {
    MainRig rig;
    QuorvelCard card(*rig.host);
    EXPECT_FALSE(card.showsLinkedForm());
    EXPECT_FALSE(card.setUpButton()->isEnabled());
    // Nine digits with dashes: the dashes may be typed but don't count, so the button stays off
    // and Return, tried next, must do nothing as well.
    QTest::keyClicks(card.codeField(), "123-456-789");
    EXPECT_FALSE(card.setUpButton()->isEnabled());
    emit card.codeField()->returnPressed();
    EXPECT_TRUE(rig.host->calls.isEmpty());
    QTest::keyClicks(card.codeField(), "0");
    EXPECT_TRUE(card.setUpButton()->isEnabled());
    click(card.setUpButton());
    // What is sent holds the digits alone; the dashes typed above are removed first.
    EXPECT_EQ(rig.host->calls, QStringList{"link 1234567890"});

    // Other numerals cannot be typed into the field, and a pasted one never submits.
    card.codeField()->clear();
    for (const QString& typed : {QStringLiteral("\uFF11"), QStringLiteral("\u0662")}) {
        // The event is built by hand so that the numeral travels as the key's text, the way an
        // input method or another keyboard would deliver it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(card.codeField(), &press);
    }
    EXPECT_TRUE(card.codeField()->text().isEmpty());
    // Setting the text from code gets past whatever filters typing, as a QLineEdit doesn't
    // validate it. submitCode therefore has to check the code once more, and the count of calls
    // stays at one.
    card.codeField()->setText(QString::fromUtf8("123456789\u0660"));
    card.submitCode();
    EXPECT_EQ(rig.host->calls.size(), 1);
}

TEST(QuorvelCardTest, LinkedFormSwitchesAndUnlink) {
    MainRig rig(json(R"({"linked": {"organizationName": ""}, "remoteAccess": true})"));
    QuorvelCard card(*rig.host, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(card.showsLinkedForm());
    EXPECT_EQ(card.headingText(), QStringLiteral("Set up for your church."));
    EXPECT_TRUE(card.lastCheckedText().isEmpty());
    EXPECT_EQ(card.remoteAccessRow()->relayText(), QStringLiteral("Remote: waiting for Quorvel"));

    card.guestsRow()->toggle()->click();
    // The click asks the host to turn guests off, recorded as "guests 0", but the host doesn't
    // change its value here, so the switch has to show the old one.
    EXPECT_TRUE(card.guestsRow()->toggle()->isChecked()) << "the switch follows the model, not the click";
    card.remoteAccessRow()->toggle()->click();
    click(card.refreshButton());
    EXPECT_EQ(rig.host->calls, (QStringList{"guests 0", "remote 0", "refreshTeams"}));
    // Changed in the model and not by the switch: the relay line has to disappear with remote
    // access whichever way it was turned off.
    rig.quorvel->setRemoteAccess(false);
    EXPECT_TRUE(card.remoteAccessRow()->relayText().isEmpty());

    click(card.unlinkButton());
    ASSERT_TRUE(card.unlinkConfirmation());
    EXPECT_EQ(card.unlinkConfirmation()->windowModality(), Qt::WindowModal);
    card.unlinkConfirmation()->cancelButton()->click();
    // As with removing a person, the dialog goes away through the event loop, so its end is waited
    // for before unlinking is asked for again.
    EXPECT_TRUE(waitUntil([&] { return card.unlinkConfirmation() == nullptr; }));
    EXPECT_EQ(rig.host->calls.size(), 3);
    click(card.unlinkButton());
    ASSERT_EQ(card.unlinkConfirmation()->confirmButton()->text(), "Unlink");
    card.unlinkConfirmation()->confirmButton()->click();
    EXPECT_EQ(rig.host->calls.last(), QStringLiteral("unlink"));
}

// ---- Announcer voice ----

TEST(AnnouncerVoiceCardTest, DownloadAndFailure) {
    MainRig rig;
    AnnouncerVoiceCard card(*rig.director.station, *rig.voice);
    EXPECT_EQ(card.shownState(), QStringLiteral("notDownloaded"));
    EXPECT_EQ(card.downloadButton()->text(), QStringLiteral("Download (312 MB)"));
    using S = intercom_engine::NaturalVoiceStatus;
    // The status is prepared before the click, because the card reads it as a result of asking for
    // the download.
    rig.natural->setStatuses({S{S::downloading{0.5f}}});
    click(card.downloadButton());
    EXPECT_EQ(rig.natural->downloads, 1);
    EXPECT_EQ(card.shownState(), QStringLiteral("downloading"));
    // A fraction of 0.5 comes out as 500, so the bar counts in thousandths.
    EXPECT_EQ(card.progress()->value(), 500);
    rig.natural->setStatuses({S{S::failed{""}}});
    card.cancelButton()->click();
    EXPECT_EQ(rig.natural->cancels, 1);
    // The card shows what the status says after the cancel request and doesn't assume its outcome;
    // here that is a failure with no reason, which leaves the sentence open after its colon.
    EXPECT_EQ(card.shownState(), QStringLiteral("failed"));
    EXPECT_EQ(card.failedText(), QStringLiteral("The download didn't finish: "));
}

TEST(AnnouncerVoiceCardTest, ReadyPickerHearItAndRemove) {
    MainRig rig(json(R"({"voice": {"status": "ready", "options": [{"id": "af", "name": "Heart", "accent": "American"}], "chosen": "af"}})"));
    AnnouncerVoiceCard card(*rig.director.station, *rig.voice);
    EXPECT_EQ(card.shownState(), QStringLiteral("ready"));
    EXPECT_EQ(card.voicePicker()->currentText(), QStringLiteral("Heart (American)"));
    // A voice is ready, but hearing it also needs the director's station to be started, which
    // happens further down; until then the hint says what to turn on.
    EXPECT_FALSE(card.hearButton()->isEnabled());
    EXPECT_TRUE(card.hintText().startsWith("Turn on the director panel"));

    // Item 0 is the built-in voice, so the downloaded ones start at 1. Choosing it removes the
    // stored key instead of writing an empty value.
    emit card.voicePicker()->activated(0);
    EXPECT_FALSE(rig.voice->naturalID());
    EXPECT_FALSE(rig.defaults.contains(AnnouncerVoice::naturalVoiceKey)) << "Built-in removes the stored choice";
    emit card.voicePicker()->activated(1);
    EXPECT_EQ(rig.voice->naturalID(), QStringLiteral("af"));

    // Starting the station is enough to enable the button and change the hint; the card is neither
    // rebuilt nor refreshed by hand.
    rig.director.station->start("127.0.0.1:7700");
    EXPECT_TRUE(card.hearButton()->isEnabled());
    EXPECT_EQ(card.hintText(), QStringLiteral("Names it doesn't know are said in the built-in voice."));

    // Removing the download also has to clear the chosen voice, which was "af" at this point; the
    // choice would otherwise name a voice that is gone.
    card.removeButton()->click();
    EXPECT_FALSE(rig.voice->naturalID());
    EXPECT_EQ(rig.natural->removals, 1);
    EXPECT_EQ(card.shownState(), QStringLiteral("notDownloaded"));
}

}  // namespace
}  // namespace talvane

/*
 * Drives the widgets of the director's window with clicks, key events and hand-made engine
 * snapshots, then checks what they show and which calls reach the log. Except for the person menu,
 * each test builds a DirectorRig, which holds the station, the host and the fakes around them. A
 * test usually edits baseSnapshot, brings it in with run or deliver, refreshes the widget where it
 * does not follow by itself, and asserts. The log keeps growing through a test, so it is cleared
 * just before the action whose calls are to be compared.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include "director_window/crew_row.hpp"
#include "director_window/cue_bar.hpp"
#include "director_window/director_panel.hpp"
#include "director_window/headset_mix.hpp"
#include "director_window/messages_panel.hpp"
#include "director_window/party_tile.hpp"
#include "kit/scroll_area.hpp"
#include "kit/confirm_dialog.hpp"
#include "kit/styled_button.hpp"
#include "shared/calls_panel.hpp"
#include "shared/join_requests.hpp"
#include "shared/person_menu.hpp"
#include "views_testing/director_rig.hpp"
#include "views_testing/view_fixtures.hpp"

namespace talvane {
namespace {

using namespace intercom_engine;
using testing::DirectorRig;

// Level 1.0 and canTalk are set for program parties too, so a test that needs another level or a
// party that can't be talked to has to change the result.
PartyState party(std::string id, std::string name, std::string colour = "blue", bool program = false) {
    PartyState p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.color = std::move(colour);
    p.level = 1.0f;
    p.program = program;
    p.canTalk = true;
    return p;
}

// The talking list holds party ids such as "stage", not names; the widgets turn them into "Stage"
// for display. An empty list is a person who is silent.
StationState person(std::uint32_t id, std::string name, std::vector<std::string> talking = {}) {
    StationState s;
    s.id = id;
    s.name = std::move(name);
    s.role = "Camera";
    s.talking = std::move(talking);
    return s;
}

// The sender is station 10 whatever name is passed, so signals "from" Ana, Ben and Cleo differ
// only in id, kind and shown name. Tests must tell them apart by id.
IncomingSignal signal(std::uint64_t id, bool isCall, std::string from) {
    IncomingSignal s;
    s.id = id;
    s.isCall = isCall;
    s.from = 10;
    s.fromName = std::move(from);
    s.fromRole = "Camera";
    return s;
}

// Tests lean on the order here. "stage" comes first and is what the pickers fall back to, index 1
// is "audio" among the parties and Ana among the stations. The director's own station is in the
// list with isMe set, so three stations count as two crew.
EngineSnapshot baseSnapshot() {
    EngineSnapshot s;
    s.status = {ConnectionStatus::connected{}};
    s.stationId = 1;
    s.parties = {party("stage", "Stage"), party("audio", "Audio", "teal"), party("prog", "Program", "gray", true)};
    StationState me = person(1, "Director");
    me.isMe = true;
    s.stations = {me, person(10, "Ana", {"stage"}), person(11, "Ben", {"stage"})};
    return s;
}

// Returns the first visible button with exactly this text, or null. A widget inside a window that
// was never shown counts as not visible, so the panel must be shown before a search can succeed.
template <typename T>
T* findButton(QWidget* root, const QString& text) {
    // findChildren searches the whole tree below root, so buttons nested in rows are found too.
    // Where several rows have the same text, only the first match is returned.
    for (auto* button : root->findChildren<T*>())
        if (button->text() == text && button->isVisible()) return button;
    // Null is a useful answer: the cancel test uses it to prove that the button is gone or hidden.
    return nullptr;
}

// Keeps the order of the log, so comparing the result with a list checks both which calls were
// made and their sequence. Stopping the announcer is kept beside the engine's calls because the
// order between the two matters; other entries are dropped.
std::vector<std::string> engineCalls(const testing::CallLog& log) {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the very start, which makes it a prefix test:
    // "engine.call" passes, while a line that merely contains "engine." later on does not.
    for (const auto& entry : log)
        if (entry.rfind("engine.", 0) == 0 || entry.rfind("announcer.stop", 0) == 0) out.push_back(entry);
    return out;
}

// The ping is put first in the incoming list on purpose, so the expected order shows that the
// panel groups by kind and doesn't just copy the list.
TEST(CallsPanel, ListsCallsThenLinesThenPingsThenTheOutgoingCallAndNothingWhenIdle) {
    DirectorRig rig;
    CallsPanel panel(*rig.station, 16);
    EXPECT_TRUE(panel.itemKeys().isEmpty());
    EXPECT_TRUE(panel.isHidden());

    EngineSnapshot s = baseSnapshot();
    s.incoming = {signal(3, false, "Cleo"), signal(1, true, "Ana"), signal(2, true, "Ben")};
    s.privateLines = {{"pl-1", 12, "Dev"}};
    s.outgoing = OutgoingCall{"Eli", {OutgoingCallState::ringing{}}};
    rig.run(s);
    // The panel was built before the snapshot came in, when it had nothing to list and was hidden,
    // so it is refreshed by hand before its keys are read.
    panel.refresh();
    EXPECT_EQ(panel.itemKeys(), (QStringList{"call-1", "call-2", "line-pl-1", "ping-3", "outgoing"}));
}

// The lists are compared whole. For Answer and Decline "announcer.stop" must come before the
// engine call, and for Dismiss any "announcer.stop" at all would fail the test.
TEST(CallsPanel, AnswerAndDeclineSilenceTheAnnouncerFirstDismissDoesNot) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    s.incoming = {signal(1, true, "Ana"), signal(2, false, "Ben")};
    rig.run(s);
    CallsPanel panel(*rig.station, 16);
    panel.show();

    rig.log.clear();
    findButton<StyledButton>(&panel, "Answer")->click();
    EXPECT_EQ(engineCalls(rig.log), (std::vector<std::string>{"announcer.stop", "engine.answerCall(1)"}));
    rig.log.clear();
    // No new snapshot was delivered after Answer, so call 1 is still listed and the same row can
    // be declined as well.
    findButton<StyledButton>(&panel, "Decline")->click();
    EXPECT_EQ(engineCalls(rig.log), (std::vector<std::string>{"announcer.stop", "engine.declineCall(1)"}));
    rig.log.clear();
    findButton<StyledButton>(&panel, "Dismiss")->click();
    EXPECT_EQ(engineCalls(rig.log), (std::vector<std::string>{"engine.dismissPing(2)"}));
}

TEST(CallsPanel, CancelShowsOnlyWhileTheCallIsPlacedOrRinging) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    // placing is the first of the two states in which a call can still be taken back; the same
    // call is later delivered as cancelled, where the button must be gone.
    s.outgoing = OutgoingCall{"Eli", {OutgoingCallState::placing{}}};
    rig.run(s);
    CallsPanel panel(*rig.station, 16);
    panel.show();
    // Checks that the button is there before it is clicked, and gives the later null check its
    // meaning: the search does find the button when it is shown.
    ASSERT_NE(findButton<StyledButton>(&panel, "Cancel"), nullptr);
    rig.log.clear();
    findButton<StyledButton>(&panel, "Cancel")->click();
    EXPECT_EQ(engineCalls(rig.log), (std::vector<std::string>{"engine.cancelCall"}));

    s.outgoing = OutgoingCall{"Eli", {OutgoingCallState::cancelled{}}};
    rig.deliver(s);
    panel.refresh();
    EXPECT_EQ(findButton<StyledButton>(&panel, "Cancel"), nullptr);
}

// The draft lives in the entry field alone, so neither a quick reply nor a refresh for new
// messages may write to that field. Only a send, or Return on blanks, empties it.
TEST(MessagesPanel, DraftSurvivesSnapshotsAndSendingEmptiesIt) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    rig.run(s);
    MessagesPanel panel(*rig.station, false);
    panel.show();
    EXPECT_TRUE(panel.showsEmptyText());

    panel.entryField()->setFocus();
    QTest::keyClicks(panel.entryField(), "Cam 2 battery");

    // A quick reply leaves the draft alone and, with no target, goes to the first crew party.
    findButton<StyledButton>(&panel, "Copy")->click();
    panel.refresh();
    EXPECT_EQ(panel.entryField()->text(), "Cam 2 battery");
    EXPECT_EQ(panel.recipientPicker()->currentText(), "Stage");
    EXPECT_EQ(panel.entryField()->placeholderText(), "Message Stage");

    // Messages are added to the same snapshot one at a time, so the panel goes through five
    // deliveries with 1, 2, 3, 4 and 5 messages while the draft is in the field.
    for (int i = 0; i < 5; ++i) {
        TextMessage m;
        m.id = static_cast<std::uint64_t>(i + 1);
        m.from = 10;
        m.fromName = "Ana";
        m.text = "hello";
        s.messages.push_back(m);
        rig.deliver(s);
        panel.refresh();
    }
    EXPECT_EQ(panel.entryField()->text(), "Cam 2 battery");
    EXPECT_FALSE(panel.showsEmptyText());
    EXPECT_EQ(panel.rowCount(), 5u);

    QTest::keyClick(panel.entryField(), Qt::Key_Return);
    EXPECT_TRUE(panel.entryField()->text().isEmpty());
    EXPECT_FALSE(panel.sendButton()->isEnabled());
    // Blanks alone are no message: the button stays disabled, and Return clears the field without
    // a call to the engine.
    QTest::keyClicks(panel.entryField(), "   ");
    EXPECT_FALSE(panel.sendButton()->isEnabled());
    rig.log.clear();
    QTest::keyClick(panel.entryField(), Qt::Key_Return);
    EXPECT_TRUE(panel.entryField()->text().isEmpty());
    EXPECT_TRUE(engineCalls(rig.log).empty());
}

// While the server is away the station sends nothing: the draft stays in the field, the panel
// says why, and once the station is connected again the same draft goes out with one press.
TEST(MessagesPanel, AMessageNotSentKeepsItsDraftAndSaysWhyUntilTheStationIsBack) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    rig.run(s);
    MessagesPanel panel(*rig.station, false);
    panel.show();
    EXPECT_TRUE(panel.whyNotSent().isEmpty());

    // Changing only the status leaves parties and stations in place, so the recipient is still
    // known and the lost connection is the one reason for not sending.
    s.status = {ConnectionStatus::reconnecting{1, "signaling: connection closed"}};
    rig.deliver(s);
    panel.refresh();
    // The log is not cleared again in this test, so the counts further down also cover the
    // attempts made while the station was away.
    rig.log.clear();
    panel.entryField()->setFocus();
    QTest::keyClicks(panel.entryField(), "Cam 2 battery");
    QTest::keyClick(panel.entryField(), Qt::Key_Return);
    EXPECT_EQ(panel.entryField()->text(), "Cam 2 battery");
    // The button stays enabled because there is a draft. Being disconnected doesn't disable it;
    // pressing it then gives the reason instead.
    EXPECT_TRUE(panel.sendButton()->isEnabled());
    EXPECT_EQ(panel.whyNotSent(), DirectorStation::messageNotSent);
    // A quick reply is not sent either, and leaves the draft alone.
    findButton<StyledButton>(&panel, "Copy")->click();
    EXPECT_EQ(panel.entryField()->text(), "Cam 2 battery");
    EXPECT_EQ(panel.whyNotSent(), DirectorStation::messageNotSent);
    // Every snapshot while away leaves it said.
    rig.deliver(s);
    panel.refresh();
    EXPECT_EQ(panel.whyNotSent(), DirectorStation::messageNotSent);
    EXPECT_EQ(
        std::count_if(rig.log.begin(), rig.log.end(),
                      [](const std::string& e) { return e.rfind("engine.sendText", 0) == 0; }),
        0);
    // The failed attempts must not leave a recipient behind. The send after the reconnect still
    // goes to Stage because that is the default, not because it was chosen.
    EXPECT_EQ(rig.station->messageTarget(), std::nullopt);

    s.status = {ConnectionStatus::connected{}};
    rig.deliver(s);
    panel.refresh();
    EXPECT_TRUE(panel.whyNotSent().isEmpty());
    EXPECT_EQ(panel.entryField()->text(), "Cam 2 battery");
    panel.sendButton()->click();
    EXPECT_TRUE(panel.entryField()->text().isEmpty());
    EXPECT_TRUE(panel.whyNotSent().isEmpty());
    // Exactly one, counted from before the first attempt: the draft was not queued while away and
    // sent a second time on reconnecting.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         "engine.sendText(party:stage,Stage,Cam 2 battery)"),
              1);

    // Said again, then a send that goes out stops saying it at once.
    s.status = {ConnectionStatus::connecting{}};
    rig.deliver(s);
    panel.refresh();
    findButton<StyledButton>(&panel, "Yes")->click();
    EXPECT_EQ(panel.whyNotSent(), DirectorStation::messageNotSent);
    s.status = {ConnectionStatus::connected{}};
    rig.deliver(s);
    // The panel is not refreshed by hand between the reconnect and the check below, so the reason
    // has to disappear without that.
    findButton<StyledButton>(&panel, "Yes")->click();
    EXPECT_TRUE(panel.whyNotSent().isEmpty());
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "engine.sendText(party:stage,Stage,Yes)"),
              1);
}

// A server that starts again numbers the crew afresh in the order they come back. The picker
// never shows another person under Ben's old number: the draft waits in the field, the panel says
// why, and it goes to Ben once he is on, under his new number; his old row answers him there.
TEST(MessagesPanel, AfterARestartTheDraftGoesToTheSamePersonOrWaitsSayingWhy) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    TextMessage fromBen;
    fromBen.id = 1;
    fromBen.from = 11;
    fromBen.fromName = "Ben";
    fromBen.fromRole = "Camera";
    fromBen.text = "Battery low";
    s.messages = {fromBen};
    rig.run(s);
    MessagesPanel panel(*rig.station, false);
    panel.show();
    // Emitting activated stands in for a user's pick. The signal itself doesn't move the combo
    // box, so "Ben" becomes current only if the panel handles the choice.
    panel.recipientPicker()->activated(panel.recipientPicker()->findText("Ben"));
    panel.refresh();
    ASSERT_EQ(panel.recipientPicker()->currentText(), "Ben");
    panel.entryField()->setFocus();
    QTest::keyClicks(panel.entryField(), "Cam 2 wider");

    EngineSnapshot back = s;
    StationState cleo = person(10, "Cleo");
    cleo.role = "Stage";
    // Ana moves from 10 to 11, which was Ben's number, and Cleo takes 10. A draft addressed by
    // number alone would now reach Ana, so the recipient has to be matched as a person.
    back.stations = {back.stations[0], cleo, person(11, "Ana")};
    rig.restartServer(back);
    panel.refresh();
    EXPECT_EQ(panel.recipientPicker()->currentText(), "Pick who");
    EXPECT_EQ(panel.entryField()->placeholderText(), "Message");
    EXPECT_EQ(panel.whyNotSent(), "Ben is not on; choose who to write to");
    // Both ways of sending are tried with no valid recipient, and neither may call the engine. The
    // log isn't cleared after this, so the list compared below must hold the one message to Ben
    // and nothing else.
    rig.log.clear();
    QTest::keyClick(panel.entryField(), Qt::Key_Return);
    findButton<StyledButton>(&panel, "Copy")->click();
    panel.refresh();
    EXPECT_EQ(panel.entryField()->text(), "Cam 2 wider");
    EXPECT_EQ(panel.whyNotSent(), "Ben is not on; choose who to write to");
    EXPECT_TRUE(engineCalls(rig.log).empty());

    // Ben returns as 12, a number he never had before. The earlier choice comes back by itself,
    // without a new pick in the picker.
    back.stations.push_back(person(12, "Ben"));
    rig.deliver(back);
    panel.refresh();
    EXPECT_EQ(panel.recipientPicker()->currentText(), "Ben");
    EXPECT_EQ(panel.entryField()->placeholderText(), "Message Ben");
    EXPECT_TRUE(panel.whyNotSent().isEmpty());
    QTest::keyClick(panel.entryField(), Qt::Key_Return);
    EXPECT_TRUE(panel.entryField()->text().isEmpty());
    EXPECT_EQ(engineCalls(rig.log),
              std::vector<std::string>{"engine.sendText(station:12,Ben,Cam 2 wider)"});

    // Ana chosen, then Ben's row from before the restart: Ben, under his new number.
    panel.recipientPicker()->activated(panel.recipientPicker()->findText("Ana"));
    ASSERT_NE(panel.row(1), nullptr);
    // This row's message still has from set to 11, which is Ana's number by now. The click must
    // lead to station 12, so the old number can't be used as it stands.
    panel.row(1)->click();
    panel.refresh();
    EXPECT_EQ(panel.recipientPicker()->currentText(), "Ben");
    EXPECT_EQ(rig.station->messageTarget(), DirectorStation::MessageTarget::forStation(12));
}

// 35 messages go in, five more than the panel shows. The flag picks the layout: with false 180 is
// the greatest height of the list, with true it is the least and the list may grow beyond it.
TEST(MessagesPanel, ShowsOnlyTheLast30AndTheShortListIsFixedHigh) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    for (int i = 0; i < 35; ++i) {
        TextMessage m;
        m.id = static_cast<std::uint64_t>(i + 1);
        m.fromName = "Ana";
        m.text = "line";
        s.messages.push_back(m);
    }
    rig.run(s);
    MessagesPanel shortPanel(*rig.station, false);
    EXPECT_EQ(shortPanel.rowCount(), 30u);
    EXPECT_EQ(shortPanel.list()->maximumHeight(), 180);
    MessagesPanel tallPanel(*rig.station, true);
    EXPECT_EQ(tallPanel.list()->minimumHeight(), 180);
    EXPECT_GT(tallPanel.list()->maximumHeight(), 180);
}

TEST(CueBar, SendsToTheChosenPartyAndIsDisabledWithoutOne) {
    DirectorRig rig;
    // Built before any snapshot, so the bar starts with no parties at all and its disabled look
    // can be checked first.
    CueBar bar(*rig.station);
    // Nothing to cue: the picker says so, and neither it nor a button looks as if it could act.
    EXPECT_FALSE(bar.partyPicker()->isEnabled());
    EXPECT_EQ(bar.partyPicker()->currentIndex(), -1);
    EXPECT_EQ(bar.partyPicker()->placeholderText(), "No party to cue");
    for (auto* button : bar.cueButtons()) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_NE(button->graphicsEffect(), nullptr) << "dimmed";
    }

    rig.run(baseSnapshot());
    bar.refresh();
    EXPECT_TRUE(bar.partyPicker()->isEnabled());
    for (auto* button : bar.cueButtons()) EXPECT_EQ(button->graphicsEffect(), nullptr);
    EXPECT_EQ(bar.partyPicker()->count(), 2);  // program parties never show
    EXPECT_EQ(bar.chosenParty(), "stage");
    rig.log.clear();
    // Two clicks in a row must give two cues: repeated presses are neither merged nor held back.
    bar.cueButtons()[2]->click();
    bar.cueButtons()[2]->click();
    EXPECT_EQ(engineCalls(rig.log), (std::vector<std::string>{"engine.sendCue(stage)", "engine.sendCue(stage)"}));

    bar.partyPicker()->activated(1);
    EXPECT_EQ(bar.chosenParty(), "audio");
    EngineSnapshot without = baseSnapshot();
    // Index 1 is "audio", the party just chosen, so the bar loses its choice and falls back to the
    // first party.
    without.parties.erase(without.parties.begin() + 1);
    rig.deliver(without);
    bar.refresh();
    EXPECT_EQ(bar.chosenParty(), "stage");
    rig.deliver(baseSnapshot());
    bar.refresh();
    // The fallback to "stage" did not overwrite the choice: once "audio" is in a snapshot again,
    // the bar returns to it without a new pick.
    EXPECT_EQ(bar.chosenParty(), "audio");
}

TEST(PartyTile, TalkSelectsAndLatchesAndTheStatusNamesTheTalkers) {
    DirectorRig rig;
    rig.run(baseSnapshot());
    DirectorTile tile(*rig.station, baseSnapshot().parties[0]);
    EXPECT_EQ(tile.statusText(), "Ana, Ben talking");
    EXPECT_EQ(tile.talkKey()->accessibleName(), "Talk to Stage");
    // A click is a press and a release, and "stage" is still in the talk set afterwards, so the
    // key latches and doesn't end with the release. The click also selects the party, which is
    // what brings up the Space badge.
    tile.talkKey()->click();
    tile.refresh();
    EXPECT_TRUE(rig.station->talk().count("stage"));
    EXPECT_TRUE(tile.showsSpaceBadge());
    EXPECT_EQ(tile.talkKey()->face().text, "Talking");
    EXPECT_EQ(tile.talkKey()->accessibleDescription(), "On");
}

TEST(CrewRow, ActionsReachTheStationAndTheMenuFollowsTheServer) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    // Camera 2 ties Ana to tally input 2 below; that link gives the row both its "LIVE" text and
    // the "Cam 2" part of its details.
    s.stations[1].camera = 2;
    s.tally.inputs = {{2, "Cam 2", true, true}};
    rig.run(s);
    CrewRowActions actions;
    bool movable = false;
    // The lambda holds movable by reference, so the test can change the answer after the row has
    // been built.
    actions.canMove = [&](std::uint32_t) { return movable; };
    actions.roleNames = [] { return QStringList{"Camera", "Stage"}; };
    DirectorCrewRow row(actions, *rig.station, s.stations[1]);
    EXPECT_EQ(row.tallyText(), "LIVE");
    EXPECT_EQ(row.detailsText(), "Camera · Cam 2 · talking on Stage");
    EXPECT_EQ(row.personMenu(), nullptr);

    QSignalSpy targetChanges(rig.station.get(), &DirectorStation::messageTargetChanged);
    row.messageButton()->click();
    row.messageButton()->click();
    // The second click picks the target that is already set, so it must not signal a change again.
    EXPECT_EQ(targetChanges.count(), 1);
    rig.log.clear();
    row.pingButton()->click();
    row.callButton()->click();
    EXPECT_EQ(engineCalls(rig.log), (std::vector<std::string>{"engine.ping(station:10)", "engine.call(station:10,Ana)"}));

    movable = true;
    // The row asks canMove again when refreshed; changing the flag alone doesn't bring up the
    // menu.
    row.refresh();
    ASSERT_NE(row.personMenu(), nullptr);
    EXPECT_EQ(row.personMenu()->accessibleName(), "More for Ana");
}

// Needs no rig, because the menu reports through the two callbacks and the test only records what
// they are given.
TEST(PersonMenu, MovesOnlyToAnotherRoleAndRemovesAfterConfirming) {
    std::vector<QString> moved;
    int removed = 0;
    PersonMenu menu("Ana", "camera", {"Camera", "Stage"}, 32, [&](const QString& r) { moved.push_back(r); },
                    [&] { ++removed; });
    QMenu* built = menu.buildMenu();
    QMenu* moveTo = built->actions().at(0)->menu();
    ASSERT_NE(moveTo, nullptr);
    ASSERT_EQ(moveTo->actions().size(), 2);
    EXPECT_TRUE(moveTo->actions().at(0)->isChecked());  // "Camera" matches "camera" ignoring case
    // Choosing the role the person already has must not report a move, so only the second trigger
    // shows up in the list.
    moveTo->actions().at(0)->trigger();
    moveTo->actions().at(1)->trigger();
    EXPECT_EQ(moved, (std::vector<QString>{"Stage"}));

    // Asking only opens the confirmation. The remove callback runs when its button is clicked,
    // hence the count of 0 before and 1 after.
    menu.askToRemove();
    ASSERT_TRUE(menu.confirming());
    EXPECT_EQ(menu.confirmation()->texts().title, "Remove Ana from the intercom?");
    EXPECT_EQ(removed, 0);
    ASSERT_EQ(menu.confirmation()->confirmButton()->text(), "Remove");
    menu.confirmation()->confirmButton()->click();
    EXPECT_EQ(removed, 1);
}

TEST(HeadsetMix, PartyFadersFollowTheEngineAndHandOnlyChanges) {
    DirectorRig rig;
    EngineSnapshot s = baseSnapshot();
    // Only "audio" differs from the full level of 1.0. The popover is built after the log is
    // cleared, and the one level call expected from it is for this party.
    s.parties[1].level = 0.6f;
    rig.run(s);
    rig.log.clear();
    DirectorMixPopover popover(*rig.station);
    std::vector<std::string> levels;
    for (const auto& e : rig.log)
        if (e.rfind("engine.setPartyLevel", 0) == 0) levels.push_back(e);
    EXPECT_EQ(levels, (std::vector<std::string>{"engine.setPartyLevel(audio,0.6)"}));
    EXPECT_EQ(popover.partyFader("audio")->valueText(), "60");
    EXPECT_EQ(popover.partyFader("stage")->valueText(), "100");
    EXPECT_TRUE(popover.showsDuckSwitch());

    // The same level on three scales: 500 on the slider, 0.5 at the station and 50 in the text.
    popover.everything()->slider()->setValue(500);
    EXPECT_FLOAT_EQ(rig.station->masterLevel(), 0.5f);
    EXPECT_EQ(popover.everything()->valueText(), "50");

    // Choosing an ear asks the station once and shows the engine's value until it reports back.
    rig.log.clear();
    auto segments = popover.ears()->segments("stage");
    ASSERT_EQ(segments.size(), 3);
    segments[0]->click();
    std::vector<std::string> ears;
    for (const auto& e : rig.log)
        if (e.rfind("engine.setPartyEar", 0) == 0) ears.push_back(e);
    EXPECT_EQ(ears, (std::vector<std::string>{"engine.setPartyEar(stage,left)"}));
    // The left segment was clicked, yet the middle one stays checked: no snapshot with a new ear
    // has been delivered, and the control follows the engine, not the click.
    EXPECT_TRUE(segments[1]->isChecked());
}

// The station gets no snapshot here, so there are no parties: asking for a party's fader gives
// null, and the ears section shows its text instead of rows.
TEST(HeadsetMix, IdlePopoverShowsTheFixedRowsAndTheEmptyEarsText) {
    DirectorRig rig;
    DirectorMixPopover popover(*rig.station);
    EXPECT_EQ(popover.partyFader("stage"), nullptr);
    EXPECT_FALSE(popover.showsDuckSwitch());
    EXPECT_TRUE(popover.ears()->showsEmptyText());
    EXPECT_FALSE(popover.ears()->showsMonoWarning());
}

TEST(DirectorPanel, SpaceTalksOnceWhileHeldAndGoesToAFocusedField) {
    DirectorRig rig;
    rig.run(baseSnapshot());
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    panel.setFocus();
    QSignalSpy held(rig.station.get(), &DirectorStation::spaceHeldChanged);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    // The last argument marks the event as auto-repeat, which is how the panel can tell a key
    // being held from a new press.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&panel, &press);
    QApplication::sendEvent(&panel, &repeat);
    QApplication::sendEvent(&panel, &repeat);
    EXPECT_TRUE(rig.station->spaceHeld());
    QApplication::sendEvent(&panel, &release);
    EXPECT_FALSE(rig.station->spaceHeld());
    // One change for the press and one for the release. The two repeats in between must add none.
    EXPECT_EQ(held.count(), 2);

    QLineEdit* field = panel.messagesPanel()->entryField();
    field->setFocus();
    // With the text field focused the same key has to be typed, and the hold must not start.
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), " ");
    EXPECT_FALSE(rig.station->spaceHeld());
}

// Space held down and let go on whatever has the focus, as a keyboard sends it: a press, repeats
// (each with its own auto-repeated release), then the release.
void holdSpace(QWidget* focused, const std::function<void()>& whileHeld = {}) {
    QTest::keyPress(focused, Qt::Key_Space);
    for (int i = 0; i < 3; ++i) {
        // The repeated release comes before the repeated press, so code that took it for the real
        // key-up would end the talk in the middle of the hold.
        QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
        QKeyEvent repeatDown(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(focused, &repeatUp);
        QApplication::sendEvent(focused, &repeatDown);
    }
    // Runs after all the repeats and before the real release, the only moment when a caller can
    // check the state during the hold.
    if (whileHeld) whileHeld();
    QTest::keyRelease(focused, Qt::Key_Space);
}

TEST(DirectorPanel, SpaceTalksWhicheverControlTabReachesAndOnlyATextFieldTypesIt) {
    DirectorRig rig;
    TalvaneStatus listed;
    listed.stations.push_back(TalvaneStatus::Station{});
    // Station 10 has to be in the server's status, otherwise Ana's row has no person menu and the
    // list of controls below would hold a null.
    listed.stations.back().id = 10;
    rig.host.doc = listed;
    rig.run(baseSnapshot());
    ASSERT_EQ(rig.station->selectedParty(), "stage");
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    QApplication::processEvents();
    QCheckBox* voice = panel.voiceSwitch();
    const bool voiceBefore = voice->isChecked();

    struct Control {
        const char* name;
        QWidget* widget;
    };
    // The widgets are looked up once and used through the whole loop, so the panel must keep them
    // alive while talking starts and stops.
    const Control controls[] = {
        {"a crew row's bell", panel.crewRow(10)->pingButton()},
        {"a crew row's call button", panel.crewRow(11)->callButton()},
        {"a crew row's person menu", panel.crewRow(10)->personMenu()},
        {"the voice-activation switch", voice},
        {"the all-talk key", panel.allTalkKey()},
        {"the mix button", panel.mixButton()},
        {"another party's talk key", panel.tileGrid()->tile("audio")->talkKey()},
        {"the cue picker", panel.cueBar()->partyPicker()},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        ASSERT_NE(control.widget, nullptr);
        control.widget->setFocus(Qt::TabFocusReason);
        // focusWidget gives the panel's own focus child, which doesn't depend on the window being
        // the active one on the desktop.
        ASSERT_EQ(panel.focusWidget(), control.widget);
        rig.log.clear();
        // A new spy for each control starts counting at zero, so the expected 2 is one hold: on
        // once, off once, in spite of three repeats.
        QSignalSpy held(rig.station.get(), &DirectorStation::spaceHeldChanged);
        holdSpace(control.widget, [&] {
            EXPECT_TRUE(rig.station->spaceHeld());
            EXPECT_TRUE(rig.station->talk().count("stage"));
        });
        EXPECT_FALSE(rig.station->spaceHeld());
        EXPECT_FALSE(rig.station->talk().count("stage"));
        EXPECT_EQ(held.count(), 2);
        // The control itself was not pressed: no ping or call went out, no key or switch moved.
        std::vector<std::string> others;
        // setKeys is left out because talking itself may cause it. Whatever remains would come
        // from the focused control having been pressed.
        for (const std::string& call : engineCalls(rig.log))
            if (call.rfind("engine.setKeys(", 0) != 0) others.push_back(call);
        EXPECT_EQ(others, std::vector<std::string>{});
        EXPECT_EQ(voice->isChecked(), voiceBefore);
        EXPECT_EQ(rig.station->selectedParty(), "stage");
        // Space normally opens a focused combo box or menu button, so an open popup would mean
        // that the key reached the control.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_FALSE(panel.mixButton()->isOpen());
    }

    // Other keys keep their meaning on a focused control: the arrows move the cue picker.
    QComboBox* picker = panel.cueBar()->partyPicker();
    picker->setFocus(Qt::TabFocusReason);
    const int index = picker->currentIndex();
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_NE(picker->currentIndex(), index);

    // In the message field Space is a blank, and a hold types blanks instead of talking.
    QLineEdit* field = panel.messagesPanel()->entryField();
    field->setFocus(Qt::TabFocusReason);
    holdSpace(field);
    // Four blanks: one from the press and three from the repeats. The releases type nothing.
    EXPECT_EQ(field->text(), "    ");
    EXPECT_FALSE(rig.station->spaceHeld());
}

TEST(DirectorPanel, ASpaceHeldInTheMixPopoverTalksAndTheWindowClosingEndsIt) {
    DirectorRig rig;
    rig.run(baseSnapshot());
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();
    QApplication::processEvents();
    panel.mixButton()->click();
    ASSERT_TRUE(panel.mixButton()->isOpen());
    QSlider* fader = panel.mixButton()->popover()->findChild<QSlider*>();
    ASSERT_NE(fader, nullptr);
    // The popover has its own focus, apart from the panel's, so the key goes to a fader inside it
    // and must still reach the station.
    QTest::keyPress(fader, Qt::Key_Space);
    EXPECT_TRUE(rig.station->spaceHeld());
    QTest::keyRelease(fader, Qt::Key_Space);
    EXPECT_FALSE(rig.station->spaceHeld());
    panel.mixButton()->popover()->close();

    // Closed while Space is down, the window's key-up never comes: the hold ends with the window.
    panel.setFocus();
    // The release is left out on purpose; closing the panel is the only thing that can end this
    // hold.
    QTest::keyPress(&panel, Qt::Key_Space);
    EXPECT_TRUE(rig.station->spaceHeld());
    panel.close();
    EXPECT_FALSE(rig.station->spaceHeld());
}

TEST(DirectorPanel, SideAreaSplitsIntoTwoColumnsFrom1600Points) {
    DirectorRig rig;
    rig.host.state = ServerController::State::stopped();
    DirectorPanel panel(rig.host, true, false);
    panel.show();
    // Tests the limit from both sides: 1599 still gives one column, 1600 already gives two.
    panel.resize(1599, 820);
    EXPECT_FALSE(panel.showsTwoSideColumns());
    panel.resize(1600, 820);
    EXPECT_TRUE(panel.showsTwoSideColumns());
    EXPECT_EQ(panel.minimumSize(), QSize(1000, 640));
    // With the last argument true the two columns show at any width tried here, even at 1200, well
    // below the limit.
    DirectorPanel forced(rig.host, true, true);
    forced.show();
    forced.resize(1200, 820);
    EXPECT_TRUE(forced.showsTwoSideColumns());
}

TEST(DirectorPanel, StartsTheStationWhenTheServerRunsAndStopsWhenClosed) {
    DirectorRig rig;
    rig.host.state = ServerController::State::stopped();
    DirectorPanel panel(rig.host, true, false);
    panel.show();
    // The timer stands for the running station: null means it is stopped. Showing the panel while
    // the server is down must not start it.
    EXPECT_EQ(rig.station->timer(), nullptr);
    EXPECT_EQ(panel.subtitleText(), "Director · 0 crew on");
    EXPECT_FALSE(panel.showsLiveChip());
    EXPECT_TRUE(panel.showsNobodyOn());
    EXPECT_EQ(panel.tallyLineText(), "No tally");
    // No party yet: no Space hint, but where the parties come from.
    EXPECT_FALSE(panel.showsSpaceHint());
    EXPECT_EQ(panel.noPartiesText(), "The show's parties appear here once the director station is on the server.");

    rig.host.setRunning(true);
    EXPECT_NE(rig.station->timer(), nullptr);
    EngineSnapshot programOnly = baseSnapshot();
    // Leaves only the program party. The panel must treat this as having no party to talk on, and
    // give another text than before the first snapshot.
    std::erase_if(programOnly.parties, [](const PartyState& p) { return !p.program; });
    rig.deliver(programOnly);
    EXPECT_FALSE(panel.showsSpaceHint());
    EXPECT_EQ(panel.noPartiesText(),
              "The show has no parties to talk on yet. Add them in Parties & roles, in the main window.");
    // The panel is not refreshed by hand here; it has to follow the station's snapshots by itself.
    rig.deliver(baseSnapshot());
    EXPECT_TRUE(panel.showsSpaceHint());
    EXPECT_EQ(panel.noPartiesText(), "");
    EXPECT_EQ(panel.subtitleText(), "Director · 2 crew on");
    EXPECT_TRUE(panel.showsLiveChip());
    EXPECT_FALSE(panel.showsNobodyOn());
    EXPECT_EQ(panel.crewRowCount(), 2u);
    EXPECT_EQ(panel.programMeterCount(), 1u);

    // A restarting server does not stop the station.
    rig.host.setRunning(false);
    EXPECT_NE(rig.station->timer(), nullptr);
    panel.hide();
    EXPECT_EQ(rig.station->timer(), nullptr);
}

TEST(DirectorPanel, ShowsTheJoinRequestsAndTakesCrewChangesToTheHost) {
    DirectorRig rig;
    TalvaneStatus listed;
    listed.stations.push_back(TalvaneStatus::Station{});
    listed.stations.back().id = 10;
    listed.requests = std::vector<TalvaneStatus::JoinRequest>{{7, "Kim", false, 0, {}, {}}, {8, "Lee", true, 0, {}, {}}};
    rig.host.doc = listed;
    rig.host.setRoles({"Camera", "Stage"});
    rig.run(baseSnapshot());
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1280, 820);
    panel.show();

    auto* requests = panel.findChild<JoinRequestsPanel*>();
    ASSERT_NE(requests, nullptr);
    EXPECT_EQ(requests->rowCount(), 2u);
    ASSERT_NE(panel.crewRow(10), nullptr);
    PersonMenu* person = panel.crewRow(10)->personMenu();
    ASSERT_NE(person, nullptr);
    // Owned here so that it can be freed before the status change below. If it were still held
    // when its person menu goes, it would be deleted twice.
    std::unique_ptr<QMenu> menu(person->buildMenu());
    QAction* stage = testing::moveTo(menu.get(), "Stage");
    ASSERT_NE(stage, nullptr);
    stage->trigger();
    // One entry only: the move goes to the host with the station's number and the new role.
    EXPECT_EQ(rig.host.calls, QStringList{"move 10 Stage"});
    menu.reset();  // it belongs to the person menu, which goes next

    // Once the server no longer lists the station, it can no longer be moved from here.
    rig.host.setStatus(TalvaneStatus{});
    EXPECT_EQ(panel.crewRow(10)->personMenu(), nullptr);
}

TEST(DirectorPanel, AHeadsetThatGoesShowsWhyAndDropsTheLiveChipUntilItIsBack) {
    DirectorRig rig;
    DirectorPanel panel(rig.host, true, false);
    panel.show();
    rig.deliver(baseSnapshot());
    ASSERT_TRUE(panel.showsLiveChip());
    ASSERT_FALSE(panel.showsError());

    rig.audio->lost = true;
    // The loss is noticed on the next tick of the timer, which the test fires itself, so nothing
    // depends on real time.
    rig.timers->fire();
    EXPECT_FALSE(panel.showsLiveChip());
    EXPECT_TRUE(panel.showsError());
    EXPECT_EQ(panel.errorText(), "No audio from the headset. Check it's plugged in and on.");
    EXPECT_EQ(panel.subtitleText(), "Director · 2 crew on");  // the crew is still there

    // The clock goes forward before the tick, so that the station sees two seconds gone by when it
    // looks at the headset again. The test doesn't reset lost itself.
    rig.clock->advance(std::chrono::seconds(2));
    rig.timers->fire();
    EXPECT_TRUE(panel.showsLiveChip());
    EXPECT_FALSE(panel.showsError());
}

TEST(DirectorPanel, AnAudioFailureShowsItsTextUntilAStartSucceeds) {
    DirectorRig rig;
    // Set before the panel is shown, because showing it is what starts the station and so makes
    // the start fail.
    rig.audio->failure = QStringLiteral("Audio output start failed (Connection refused)");
    DirectorPanel panel(rig.host, true, false);
    panel.show();
    EXPECT_TRUE(panel.showsError());
    EXPECT_EQ(panel.errorText(), "Audio output start failed (Connection refused)");
    panel.hide();
    // Cleared while the panel is hidden, so that the next show makes a fresh start, which succeeds
    // and takes the error away.
    rig.audio->failure.reset();
    panel.show();
    EXPECT_FALSE(panel.showsError());
}

TEST(DirectorPanel, VoiceSwitchAndAllTalkGoToTheStation) {
    DirectorRig rig;
    rig.run(baseSnapshot());
    DirectorPanel panel(rig.host, true, false);
    // The panel is never shown here: click works on a hidden widget, and the station is already
    // running through the rig.
    panel.voiceSwitch()->click();
    EXPECT_TRUE(rig.station->voiceActivated());
    EXPECT_EQ(panel.allTalkKey()->face().text, "All talk");
    panel.allTalkKey()->click();
    EXPECT_TRUE(rig.station->allTalkOn());
    EXPECT_EQ(panel.allTalkKey()->face().text, "All talk on");
    EXPECT_EQ(panel.allTalkKey()->accessibleDescription(), "On");
}

}  // namespace
}  // namespace talvane

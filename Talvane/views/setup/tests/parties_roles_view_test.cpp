// The parties and roles editor driven through its widgets: every edit lands in the draft, and
// "Save and apply" hands exactly that setup to the model's apply and, through the show store, to
// the media server's PUT /config. The draft survives status refreshes and keeps the focus.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>

#include "platform/qt_print.hpp"
#include "platform/qt_wait.hpp"
#include "platform/widget_driving.hpp"
#include "setup/parties_roles_view.hpp"
#include "setup/party_editor_row.hpp"
#include "setup/role_editor.hpp"
#include "show/show_rules.hpp"
#include "views_testing/setup_rig.hpp"

namespace talvane {
namespace {

using testing::runPendingEvents;
using testing::typeInto;
using testing::waitUntil;
using Party = ShowConfig::Party;
using Role = ShowConfig::Role;

// Puts the keyboard focus in a field of a shown, active window.
void focusOn(QWidget* window, QLineEdit* field) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
}

QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

ShowConfig startingSetup() {
    ShowConfig setup;
    setup.parties = {Party{"stage", "Stage", "blue", false, QStringLiteral("Crew")},
                     Party{"doors", "Doors", "pink", false, QStringLiteral("Crew")},
                     Party{"program", "Program", "gray", true, std::nullopt}};
    Role director;
    director.name = "Director";
    director.listen = {"stage", "doors", "program"};
    Role camera;
    camera.name = "Camera";
    camera.listen = {"stage", "program"};
    camera.talk = QStringList{"stage"};
    setup.roles = {director, camera};
    setup.atem = "192.168.1.40";
    return setup;
}

class PartiesRolesViewTest : public ::testing::Test {
  protected:
    PartiesRolesViewTest() { rig.show.setConfig(startingSetup()); }

    std::unique_ptr<PartiesRolesView> makeView() {
        auto view = std::make_unique<PartiesRolesView>(rig.host);
        view->resize(1100, 2400);
        return view;
    }
    ShowConfig lastApplied() const {
        return rig.host.applied.empty() ? ShowConfig{} : rig.host.applied.back();
    }

    testing::SetupRig rig;
};

TEST_F(PartiesRolesViewTest, EveryPartyAndTeamEditReachesTheAppliedSetupAndTheServerBody) {
    rig.link({{"t-media", "Media", std::nullopt, {{"p1", "Camera 1"}}},
              {"t-cams", "Cams", QStringLiteral("t-media"), {{"p2", "Camera 2"}}}});
    auto view = makeView();

    // Add a group: a party "New party" in "New team", in the first colour no party has.
    view->addGroupButton()->click();
    runPendingEvents();
    ASSERT_TRUE(view->draft().has_value());
    EXPECT_TRUE(view->showsUnsavedBar());
    EXPECT_EQ(view->groupSections(), (QStringList{"Crew", "New team", ""}));
    PartyEditorRow* added = view->partyRow("new-party");
    ASSERT_NE(added, nullptr);

    // Rename, keystroke by keystroke; the row stays the same widget.
    focusOn(view.get(), added->nameField());
    added->nameField()->clear();
    typeInto(added->nameField(), "  Lights ");
    runPendingEvents();
    EXPECT_EQ(view->partyRow("new-party"), added);
    EXPECT_EQ(added->nameField()->text(), "Lights ");  // a trailing space commits nothing

    // Recolour, then regroup with Return.
    added->colourMenu()->actions().at(3)->trigger();  // Teal
    runPendingEvents();
    EXPECT_EQ(view->partyRow("new-party")->dotColour(), PartyColor(PartyColor::teal).color());
    added->groupField()->setText(" Crew ");
    QTest::keyClick(added->groupField(), Qt::Key_Return);
    runPendingEvents();
    EXPECT_EQ(view->groupSections(), (QStringList{"Crew", ""}));

    // Another party without group, then delete "doors": it leaves every role's lists.
    view->addPartyButton("")->click();
    runPendingEvents();
    view->partyRow("doors")->deleteButton()->click();
    runPendingEvents();
    EXPECT_EQ(view->partyRow("doors"), nullptr);

    // Link the group to a sub-team.
    TeamPicker* picker = view->teamPicker("Crew");
    ASSERT_NE(picker, nullptr);
    QAction* cams = actionTitled(picker->menu(), "    Cams");
    ASSERT_NE(cams, nullptr);
    cams->trigger();
    runPendingEvents();
    EXPECT_EQ(view->teamPicker("Crew")->text(), "Team: Cams");

    view->saveButton()->click();
    runPendingEvents();
    EXPECT_FALSE(view->draft().has_value());

    ShowConfig expected = startingSetup();
    expected.parties.removeAt(1);
    expected.parties.insert(2, Party{"new-party", "Lights", "teal", false, QStringLiteral("Crew")});
    expected.parties.append(Party{"new-party-2", "New party", "orange", false, std::nullopt});
    expected.roles[0].listen = {"stage", "program"};
    expected.teams = {{"Crew", "t-cams", "Cams"}};
    ASSERT_EQ(rig.host.applied.size(), 1u);
    EXPECT_EQ(lastApplied(), expected);

    // The store's apply sends the same setup as the PUT /config body.
    ASSERT_TRUE(waitUntil([&] { return rig.host.appliesSettled >= 1; }));
    const HttpRequest& put = rig.http.sent.back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.url.toString(), "http://127.0.0.1:7700/config");
    EXPECT_EQ(ShowConfig::decode(put.body), expected);
    EXPECT_EQ(rig.show.config(), expected);
    EXPECT_FALSE(view->showsUnsavedBar());
    EXPECT_FALSE(view->showsError());
}

TEST_F(PartiesRolesViewTest, RoleEditsListenAndTalkTogglesReachTheAppliedSetup) {
    auto view = makeView();
    ASSERT_EQ(view->roleEditorCount(), 2);
    EXPECT_EQ(view->roleDividerCount(), 1);

    view->addRoleButton()->click();
    runPendingEvents();
    RoleEditor* added = view->roleEditor(2);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->role().listen, (QStringList{"stage", "doors", "program"}));
    EXPECT_EQ(view->roleDividerCount(), 2);

    added->nameField()->selectAll();
    typeInto(added->nameField(), "Security");
    runPendingEvents();
    EXPECT_EQ(view->roleEditor(2), added);

    // Sees only its first group, stops hearing "doors", talks only on what it hears, then drops
    // "program" from its talk list, and may manage the crew.
    added->seesPicker()->segment(1)->click();
    runPendingEvents();
    EXPECT_EQ(added->role().groups, QStringList{"Crew"});
    added->hearsChips()->chip("doors")->click();
    runPendingEvents();
    added->talksPicker()->segment(1)->click();
    runPendingEvents();
    EXPECT_EQ(added->role().talk, (QStringList{"stage", "program"}));
    ASSERT_NE(added->talkChips()->chip("program"), nullptr);
    added->talkChips()->chip("program")->click();
    runPendingEvents();
    added->crewBox()->click();
    runPendingEvents();
    EXPECT_TRUE(added->crewBox()->isChecked());

    // "Camera" becomes listen-only; "Director" is deleted and the rows move up.
    view->roleEditor(1)->talksPicker()->segment(2)->click();
    runPendingEvents();
    view->roleEditor(0)->deleteButton()->click();
    runPendingEvents();
    EXPECT_EQ(view->roleEditorCount(), 2);
    EXPECT_EQ(view->roleEditor(0)->role().name, "Camera");
    EXPECT_EQ(view->roleEditor(1)->role().name, "Security");  // rows are kept by position
    EXPECT_EQ(view->roleDividerCount(), 1);

    view->saveButton()->click();
    runPendingEvents();
    Role camera = startingSetup().roles[1];
    camera.talk = QStringList{};
    Role security;
    security.name = "Security";
    security.listen = {"stage", "program"};
    security.talk = QStringList{"stage"};
    security.groups = QStringList{"Crew"};
    security.manages = true;
    EXPECT_EQ(lastApplied().roles, (QList<Role>{camera, security}));
    EXPECT_EQ(lastApplied().parties, startingSetup().parties);
}

TEST_F(PartiesRolesViewTest, TemplatesAreMergedOrReplaceEverythingAfterConfirmation) {
    auto view = makeView();
    const ShowTemplate& worship = ShowTemplate::builtIn().at(3);
    QAction* merge = actionTitled(view->templateMenu(), worship.name + ": " + worship.detail);
    ASSERT_NE(merge, nullptr);
    merge->trigger();
    merge->trigger();
    runPendingEvents();
    ShowConfig twice = startingSetup();
    twice.merge(worship.config);
    twice.merge(worship.config);
    ASSERT_TRUE(view->draft().has_value());
    EXPECT_EQ(*view->draft(), twice);
    EXPECT_EQ(view->draft()->parties.back().id, worship.config.parties.back().id + "-2");
    EXPECT_EQ(view->draft()->roles.size(), 2 + worship.config.roles.size());

    // Closing the confirmation changes nothing.
    const ShowTemplate& campus = ShowTemplate::builtIn().at(2);
    actionTitled(view->templateMenu(), "Replace everything with Campus operations")->trigger();
    ASSERT_NE(view->replaceConfirmation(), nullptr);
    EXPECT_EQ(view->replaceConfirmation()->texts().title,
              "Replace your parties and roles with “Campus operations”?");
    view->replaceConfirmation()->cancelButton()->click();
    runPendingEvents();
    EXPECT_EQ(*view->draft(), twice);

    actionTitled(view->templateMenu(), "Replace everything with Campus operations")->trigger();
    ASSERT_EQ(view->replaceConfirmation()->confirmButton()->text(), "Use template");
    view->replaceConfirmation()->confirmButton()->click();
    runPendingEvents();
    ShowConfig replaced = campus.config;
    replaced.atem = "192.168.1.40";  // the switcher stays
    EXPECT_EQ(*view->draft(), replaced);

    view->saveButton()->click();
    runPendingEvents();
    EXPECT_EQ(lastApplied(), replaced);
}

TEST_F(PartiesRolesViewTest, TheDraftSurvivesStatusAndStoreChangesAndKeepsTheFocus) {
    auto view = makeView();
    PartyEditorRow* row = view->partyRow("stage");
    focusOn(view.get(), row->nameField());
    QTest::keyClick(row->nameField(), Qt::Key_End);
    typeInto(row->nameField(), " left");
    runPendingEvents();

    TalvaneStatus status;
    status.version = "1";
    for (int second = 0; second < 5; ++second) {
        status.uptimeSecs = static_cast<std::uint64_t>(second);
        rig.host.setStatus(status);
        runPendingEvents();
    }
    ShowConfig elsewhere = startingSetup();
    elsewhere.atem = "10.0.0.1";  // the tally view saved an address meanwhile
    rig.show.setConfig(elsewhere);
    runPendingEvents();

    EXPECT_EQ(view->partyRow("stage"), row);
    EXPECT_TRUE(row->nameField()->hasFocus());
    EXPECT_EQ(row->nameField()->text(), "Stage left");
    ASSERT_TRUE(view->draft().has_value());
    EXPECT_EQ(view->draft()->parties.front().name, "Stage left");
    EXPECT_EQ(view->draft()->atem, "192.168.1.40");  // the draft was taken before

    view->discardButton()->click();
    runPendingEvents();
    EXPECT_FALSE(view->draft().has_value());
    EXPECT_FALSE(view->showsUnsavedBar());
    EXPECT_EQ(row->nameField()->text(), "Stage");
    view->saveAndApply();  // nothing to save
    EXPECT_TRUE(rig.host.applied.empty());

    // Without a draft the view follows the store.
    ShowConfig renamed = elsewhere;
    renamed.parties[0].name = "Main stage";
    rig.show.setConfig(renamed);
    runPendingEvents();
    EXPECT_EQ(view->partyRow("stage")->nameField()->text(), "Main stage");
}

TEST_F(PartiesRolesViewTest, TypedTextCountsWithoutReturnSaveTakesWhatIsShownDiscardWhatIsSaved) {
    auto view = makeView();

    // A group typed and left with Tab: the unsaved bar is there from the first keystroke, and
    // leaving the field moves the party into its group.
    QLineEdit* group = view->partyRow("program")->groupField();
    focusOn(view.get(), group);
    typeInto(group, "Security");
    runPendingEvents();
    EXPECT_TRUE(view->showsUnsavedBar());
    QTest::keyClick(group, Qt::Key_Tab);
    runPendingEvents();
    EXPECT_EQ(view->groupSections(), (QStringList{"Crew", "Security"}));
    EXPECT_EQ(view->partyRow("program")->groupField()->text(), "Security");

    // A group and a name typed and never left: "Save and apply" saves what the fields show.
    PartyEditorRow* doors = view->partyRow("doors");
    focusOn(view.get(), doors->nameField());
    QTest::keyClick(doors->nameField(), Qt::Key_End);
    typeInto(doors->nameField(), " A");
    focusOn(view.get(), doors->groupField());
    doors->groupField()->selectAll();
    typeInto(doors->groupField(), " Gate ");
    view->saveButton()->click();
    runPendingEvents();
    ASSERT_EQ(rig.host.applied.size(), 1u);
    ShowConfig expected = startingSetup();
    expected.parties[1].name = "Doors A";
    expected.parties[1].group = QStringLiteral("Gate");
    expected.parties[2].group = QStringLiteral("Security");
    EXPECT_EQ(lastApplied(), expected);
    EXPECT_FALSE(view->draft().has_value());
    ASSERT_TRUE(waitUntil([&] { return rig.host.appliesSettled >= 1; }));

    // Discard puts back the saved values, also in fields whose text never became an edit (a
    // blank name, a group not yet left).
    PartyEditorRow* stage = view->partyRow("stage");
    focusOn(view.get(), stage->groupField());
    stage->groupField()->selectAll();
    typeInto(stage->groupField(), "Lights");
    RoleEditor* director = view->roleEditor(0);
    focusOn(view.get(), director->nameField());
    director->nameField()->selectAll();
    QTest::keyClick(director->nameField(), Qt::Key_Backspace);
    runPendingEvents();
    EXPECT_EQ(view->draft()->roles[0].name, "Director");  // a blank name is no edit
    view->discardButton()->click();
    runPendingEvents();
    EXPECT_FALSE(view->draft().has_value());
    EXPECT_EQ(view->partyRow("stage")->groupField()->text(), "Crew");
    EXPECT_EQ(view->roleEditor(0)->nameField()->text(), "Director");
    EXPECT_EQ(rig.host.applied.size(), 1u);
}

TEST_F(PartiesRolesViewTest, SavingWarnsWhenPeopleUseARoleThatGoesAway) {
    TalvaneStatus status;
    TalvaneStatus::Station ana;
    ana.id = 7;
    ana.name = "Ana";
    ana.role = "camera";
    status.stations = {ana};
    rig.host.setStatus(status);
    auto view = makeView();

    RoleEditor* camera = view->roleEditor(1);
    camera->nameField()->selectAll();
    typeInto(camera->nameField(), "Cam");
    runPendingEvents();
    view->saveButton()->click();
    runPendingEvents();
    ASSERT_NE(view->rolesWarning(), nullptr);
    EXPECT_EQ(view->rolesWarning()->texts().title, "Someone on the server uses the role “camera”");
    EXPECT_TRUE(rig.host.applied.empty());

    // Role names come from phones: every text of the warning is plain text.
    for (QLabel* label : view->rolesWarning()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    ASSERT_EQ(view->rolesWarning()->cancelButton()->text(), "Keep editing");
    view->rolesWarning()->cancelButton()->click();
    runPendingEvents();
    EXPECT_TRUE(rig.host.applied.empty());
    ASSERT_TRUE(view->draft().has_value());

    view->saveButton()->click();
    runPendingEvents();
    ASSERT_EQ(view->rolesWarning()->confirmButton()->text(), "Save anyway");
    view->rolesWarning()->confirmButton()->click();
    runPendingEvents();
    ASSERT_EQ(rig.host.applied.size(), 1u);
    EXPECT_EQ(lastApplied().roles[1].name, "Cam");
    EXPECT_FALSE(view->draft().has_value());

    // A rename only in letter case keeps the people on their role: no warning.
    view->roleEditor(1)->nameField()->setText("CAMERA");
    QTest::keyClick(view->roleEditor(1)->nameField(), Qt::Key_Return);
    runPendingEvents();
    view->saveButton()->click();
    runPendingEvents();
    EXPECT_EQ(rig.host.applied.size(), 2u);
}

TEST_F(PartiesRolesViewTest, AFailedShowFileWriteIsShownAsAFailureNeverAsSaved) {
    auto view = makeView();
    // The show file's place is taken by a folder: it cannot be written, and the server is away.
    QFile::remove(rig.show.showURL());
    ASSERT_TRUE(QDir().mkpath(rig.show.showURL()));
    rig.http.responder = [](const HttpRequest&) {
        HttpResponse response;
        response.failure = HttpFailure::CannotConnect;
        return response;
    };
    view->addRoleButton()->click();
    runPendingEvents();
    view->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rig.host.appliesSettled >= 1; }));
    runPendingEvents();
    EXPECT_TRUE(view->showsError());
    EXPECT_TRUE(view->errorText().startsWith("Couldn't save the setup ("))
        << view->errorText().toStdString();

    // With the file writable again and the server still away, the setup is saved and says so.
    ASSERT_TRUE(QDir(rig.show.showURL()).removeRecursively());
    view->addRoleButton()->click();
    runPendingEvents();
    view->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rig.host.appliesSettled >= 2; }));
    runPendingEvents();
    EXPECT_EQ(view->errorText(), "Saved. It applies when the server is running.");
}

// What loading put in place of the saved show is said here as long as the overview says it:
// after an apply of the same setup (the model's, when the file could not be saved at start) too,
// beside that apply's own outcome; not once another setup is current.
TEST_F(PartiesRolesViewTest, TheLoadMessageStaysBesideTheOutcomeOfApplyingTheSameSetup) {
    const QString loaded = QStringLiteral(
        "Your saved setup is loaded with the spaces at the ends of its role names removed.");
    rig.show.setLoadMessage(loaded);
    rig.show.setLastError(loaded);
    auto view = makeView();
    EXPECT_EQ(view->errorText(), loaded);

    rig.http.responder = [](const HttpRequest&) {
        return HttpResponse::failed(HttpFailure::CannotConnect, QStringLiteral("refused"));
    };
    LocalServer local(rig.http);
    rig.show.apply(rig.show.config(), local);
    ASSERT_TRUE(waitUntil([&] { return !rig.show.applying(); }));
    EXPECT_EQ(view->errorText(), loaded + "\nSaved. It applies when the server is running.");

    ShowConfig edited = rig.show.config();
    edited.atem.reset();
    rig.show.apply(edited, local);
    ASSERT_TRUE(waitUntil([&] { return !rig.show.applying(); }));
    EXPECT_EQ(view->errorText(), "Saved. It applies when the server is running.");
}

TEST_F(PartiesRolesViewTest, TeamPickersAndPositionsOnlyWhileLinked) {
    auto view = makeView();
    EXPECT_EQ(view->teamPicker("Crew"), nullptr);
    EXPECT_EQ(view->partiesCardText(),
              "Group parties by team. A role only sees the groups you give it, so production never "
              "sees security's "
              "parties.");
    EXPECT_FALSE(view->roleEditor(0)->showsPositionsRow());
    EXPECT_TRUE(view->roleEditor(0)->showsSeesRow());

    ShowConfig linkedSetup = startingSetup();
    linkedSetup.teams = {{"crew", "t-media", "Media"}};
    linkedSetup.roles[1].positions = {"p2"};
    rig.show.setConfig(linkedSetup);
    rig.link({{"t-media", "Media", std::nullopt, {{"p1", "Camera 1"}}},
              {"t-cams", "Cams", QStringLiteral("t-media"), {{"p2", "Camera 2"}}}});
    runPendingEvents();
    ASSERT_NE(view->teamPicker("Crew"), nullptr);
    EXPECT_EQ(view->teamPicker("Crew")->text(), "Team: Media");
    EXPECT_EQ(view->teamPicker(""), nullptr);
    RoleEditor* camera = view->roleEditor(1);
    ASSERT_TRUE(camera->showsPositionsRow());
    EXPECT_EQ(camera->positionsButton()->text(), "Cams · Camera 2");

    QAction* first = actionTitled(camera->positionsMenu(), "Media · Camera 1");
    ASSERT_NE(first, nullptr);
    first->trigger();
    runPendingEvents();
    EXPECT_EQ(view->roleEditor(1)->role().positions, (QStringList{"p2", "p1"}));

    // Picking no team for a group without link still makes a draft.
    view->discard();
    runPendingEvents();
    rig.show.setConfig(startingSetup());
    runPendingEvents();
    actionTitled(view->teamPicker("Crew")->menu(), "Not linked (no one signed in gets it)")
        ->trigger();
    runPendingEvents();
    EXPECT_TRUE(view->showsUnsavedBar());
    EXPECT_EQ(*view->draft(), startingSetup());
}

TEST_F(PartiesRolesViewTest, AnEmptySetupGetsItsFirstGroupAndOutsideTextStaysPlain) {
    ShowConfig empty;
    rig.show.setConfig(empty);
    rig.show.setLastError(QStringLiteral("<b>not bold</b>"));
    auto view = makeView();
    EXPECT_TRUE(view->groupSections().isEmpty());
    EXPECT_EQ(view->roleEditorCount(), 0);
    EXPECT_EQ(view->errorText(), "<b>not bold</b>");

    // Tooltips carry outside names escaped, so they show as typed.
    ShowConfig hostile;
    hostile.parties = {Party{"b", "<b>Bold</b>", "blue", false, std::nullopt}};
    rig.show.setConfig(hostile);
    runPendingEvents();
    EXPECT_EQ(view->partyRow("b")->deleteButton()->toolTip(),
              "<qt>Delete &lt;b&gt;Bold&lt;/b&gt;</qt>");
    rig.show.setConfig(empty);
    runPendingEvents();

    view->addGroupButton()->click();
    view->addGroupButton()->click();
    runPendingEvents();
    EXPECT_EQ(view->groupSections(), QStringList{"New team"});
    EXPECT_EQ(view->addPartyButton("New team")->accessibleName(), "Add party to New team");

    EXPECT_EQ(
        view->draft()->parties,
        (QList<Party>{{"new-party", "New party", "blue", false, QStringLiteral("New team")},
                      {"new-party-2", "New party", "pink", false, QStringLiteral("New team")}}));

    // A "&" in a group name is shown, not taken as a shortcut.
    view->partyRow("new-party")->groupField()->setText("R&D");
    QTest::keyClick(view->partyRow("new-party")->groupField(), Qt::Key_Return);
    runPendingEvents();
    ASSERT_NE(view->addPartyButton("R&D"), nullptr);
    EXPECT_EQ(view->addPartyButton("R&D")->accessibleName(), "Add party to R&D");
    EXPECT_TRUE(view->addPartyButton("R&D")->shortcut().isEmpty());
}

// The editor cannot make a show the media server would refuse: a role name another role has
// (letter case aside) is not taken while it is typed, and says why.
TEST_F(PartiesRolesViewTest, ARoleNameAnotherRoleHasIsRefusedAsItIsTyped) {
    auto view = makeView();
    RoleEditor* camera = view->roleEditor(1);
    ASSERT_NE(camera, nullptr);
    focusOn(view.get(), camera->nameField());
    camera->nameField()->selectAll();
    typeInto(camera->nameField(), "DIRECTOR");
    runPendingEvents();
    EXPECT_EQ(camera->nameProblem(),
              "Another role is named \u201CDirector\u201D: role names must differ in more than "
              "letter case.");
    // "D", "DI", ... were taken on the way and are gone again: the draft keeps the name the
    // typing began from, and a draft is there to discard the refused name or say why it is not
    // saved.
    ASSERT_TRUE(view->draft().has_value());
    EXPECT_EQ(view->draft()->roles.at(1).name, "Camera");
    EXPECT_EQ(camera->nameField()->text(), "DIRECTOR");

    typeInto(camera->nameField(), " 2");
    runPendingEvents();
    EXPECT_EQ(camera->nameProblem(), QString());
    EXPECT_EQ(view->draft()->roles.at(1).name, "DIRECTOR 2");
    view->saveButton()->click();
    runPendingEvents();
    ASSERT_EQ(rig.host.applied.size(), 1u);
    EXPECT_EQ(lastApplied().roles.at(1).name, "DIRECTOR 2");
}

// The editor trims what the role lookup trims: a no-break space after another role's name
// clashes with it, and is never part of a saved name.
TEST_F(PartiesRolesViewTest, ARoleNameIsTrimmedOfTheWhiteSpaceTheRoleLookupTrims) {
    auto view = makeView();
    RoleEditor* camera = view->roleEditor(1);
    ASSERT_NE(camera, nullptr);
    camera->nameField()->setText(QStringLiteral(u"Director\u00A0"));
    emit camera->nameField()->textEdited(camera->nameField()->text());
    runPendingEvents();
    EXPECT_EQ(camera->nameProblem(),
              "Another role is named \u201CDirector\u201D: role names must differ in more than "
              "letter case.");

    camera->nameField()->setText(QStringLiteral(u"\u3000Stage\u00A0"));
    emit camera->nameField()->textEdited(camera->nameField()->text());
    runPendingEvents();
    EXPECT_EQ(camera->nameProblem(), QString());
    ASSERT_TRUE(view->draft().has_value());
    EXPECT_EQ(view->draft()->roles.at(1).name, "Stage");
}

// Types as a person does, a key at a time with the view redrawn between keys; also characters
// no key of the test keyboard makes (a no-break space).
void typeLetters(QLineEdit* field, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClicks(field, QString(c));
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        runPendingEvents();
    }
}

// Deletes the field's text a letter at a time from its end.
void deleteLetters(QLineEdit* field) {
    QTest::keyClick(field, Qt::Key_End);
    while (!field->text().isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
        runPendingEvents();
    }
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "Save and apply" saves what the name fields show, or nothing and says why. A name is typed a
// letter at a time over the old one, deleted a letter at a time: every name on the way was a
// valid one and went into the draft, and none of them may be what is saved while the field
// ends on a name the rules refuse, or on no name.
TEST(PartiesRolesViewSaving, WritesWhatTheNameFieldsShowOrNothing) {
    const QString twin =
        "Another role is named \u201CCamera\u201D: role names must differ in more than letter "
        "case.";
    const struct {
        const char* what;
        bool party;  // typed into the party "Stage", else into the role "Director"
        QString typed;
        QString shown;  // what the field shows once typed
        QString saved;  // the name in the show file; nothing saved when empty
        QString refusal;
    } cases[] = {
        {"a role's letter-case twin", false, "camera", "camera", {}, twin},
        {"a role's white-space twin", false, "Camera\u00A0", "Camera\u00A0", {}, twin},
        {"no role name", false, "", "", "Director", {}},
        {"a good role name", false, "Producer", "Producer", "Producer", {}},
        {"a good role name in spaces", false, " Producer ", "Producer ", "Producer", {}},
        {"no party name", true, "", "", "Stage", {}},
        {"a good party name", true, "Front", "Front", "Front", {}},
    };
    // One rig and view per case; a failed assertion ends only its case.
    const auto run = [&](const auto& c) {
        testing::SetupRig rig;
        rig.show.setConfig(startingSetup());
        ASSERT_FALSE(rig.show.save().has_value());
        const QByteArray fileBefore = fileBytes(rig.show.showURL());
        auto view = std::make_unique<PartiesRolesView>(rig.host);
        view->resize(1100, 2400);

        // Another edit first, which a refused save must keep.
        view->addRoleButton()->click();
        runPendingEvents();
        QLineEdit* field =
            c.party ? view->partyRow("stage")->nameField() : view->roleEditor(0)->nameField();
        focusOn(view.get(), field);
        deleteLetters(field);
        typeLetters(field, c.typed);
        ASSERT_EQ(field->text().toStdString(), c.shown.toStdString());
        if (!c.party) {
            EXPECT_EQ(view->roleEditor(0)->nameProblem().toStdString(), c.refusal.toStdString());
        }

        view->saveButton()->click();
        runPendingEvents();
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(rig.host.applied.size(), 0u);
            EXPECT_EQ(rig.http.sent.size(), 0u);
            EXPECT_EQ(fileBytes(rig.show.showURL()).toStdString(), fileBefore.toStdString());
            EXPECT_EQ(view->errorText().toStdString(), ("Not applied. " + c.refusal).toStdString());
            ASSERT_TRUE(view->draft().has_value());
            EXPECT_TRUE(view->showsUnsavedBar());
            EXPECT_EQ(view->draft()->roles.at(0).name.toStdString(), "Director");
            EXPECT_EQ(view->draft()->roles.at(2).name.toStdString(), "New role");
            EXPECT_EQ(field->text().toStdString(), c.shown.toStdString());
            return;
        }
        ASSERT_EQ(rig.host.applied.size(), 1u);
        ASSERT_TRUE(waitUntil([&] { return rig.host.appliesSettled >= 1; }));
        runPendingEvents();
        const std::optional<ShowConfig> file = ShowConfig::decode(fileBytes(rig.show.showURL()));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ((c.party ? file->parties.at(0).name : file->roles.at(0).name).toStdString(),
                  c.saved.toStdString());
        EXPECT_EQ(file->roles.at(2).name.toStdString(), "New role");
        EXPECT_EQ(ShowConfig::decode(rig.http.sent.back().body), file);
        EXPECT_FALSE(view->draft().has_value());
        EXPECT_FALSE(view->showsError());
        // Every name field shows what the show file holds.
        for (const Party& party : file->parties)
            EXPECT_EQ(view->partyRow(party.id)->nameField()->text().toStdString(),
                      party.name.toStdString());
        ASSERT_EQ(view->roleEditorCount(), file->roles.size());
        for (int position = 0; position < view->roleEditorCount(); ++position)
            EXPECT_EQ(view->roleEditor(position)->nameField()->text().toStdString(),
                      file->roles.at(position).name.toStdString());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// A refused name stays refused until the roles change: once the role it clashed with is named
// otherwise, saving takes the name the field shows; discarding puts the saved name back and
// takes the reason away.
TEST_F(PartiesRolesViewTest, ARefusedRoleNameCountsOnceItsClashIsGone) {
    auto view = makeView();
    RoleEditor* director = view->roleEditor(0);
    RoleEditor* camera = view->roleEditor(1);
    focusOn(view.get(), director->nameField());
    deleteLetters(director->nameField());
    typeLetters(director->nameField(), "camera");
    runPendingEvents();
    ASSERT_FALSE(director->nameProblem().isEmpty());

    focusOn(view.get(), camera->nameField());
    deleteLetters(camera->nameField());
    typeLetters(camera->nameField(), "Cam 1");
    runPendingEvents();
    EXPECT_EQ(director->nameProblem(), QString());
    EXPECT_EQ(view->draft()->roles.at(0).name, "Director");  // not typed since
    view->saveButton()->click();
    runPendingEvents();
    ASSERT_EQ(rig.host.applied.size(), 1u);
    EXPECT_EQ(lastApplied().roles.at(0).name, "camera");
    EXPECT_EQ(lastApplied().roles.at(1).name, "Cam 1");
    EXPECT_EQ(view->roleEditor(0)->nameField()->text(), "camera");

    // Refused again, then discarded.
    focusOn(view.get(), camera->nameField());
    deleteLetters(camera->nameField());
    typeLetters(camera->nameField(), "CAMERA");
    runPendingEvents();
    ASSERT_FALSE(camera->nameProblem().isEmpty());
    view->discardButton()->click();
    runPendingEvents();
    EXPECT_EQ(camera->nameField()->text(), "Cam 1");
    EXPECT_EQ(camera->nameProblem(), QString());
    EXPECT_FALSE(view->showsUnsavedBar());
}

// A draft the server would refuse (here: larger than it takes) is neither applied nor lost.
TEST_F(PartiesRolesViewTest, SavingADraftTheServerWouldRefuseKeepsTheDraftAndSaysWhy) {
    ShowConfig large = startingSetup();
    large.atem = QString(kLargestShowBytes, u'1');  // passes through this view unshown
    rig.show.setConfig(large);
    auto view = makeView();
    view->addRoleButton()->click();
    runPendingEvents();
    view->saveButton()->click();
    runPendingEvents();
    EXPECT_TRUE(rig.host.applied.empty());
    EXPECT_TRUE(view->draft().has_value());
    EXPECT_TRUE(view->showsUnsavedBar());
    EXPECT_EQ(view->errorText(),
              "Not applied. The setup is larger than the media server takes (1 MiB).");
    EXPECT_TRUE(rig.http.sent.empty());
}

// "Not applied. …" speaks of a draft: once it is discarded the line says again what stood for the
// saved setup before (the load message, the last apply's outcome, nothing), also on a later
// visit; an outcome that came since the refusal is not the view's to take back.
TEST_F(PartiesRolesViewTest, DiscardTakesBackTheRefusalOfTheDraft) {
    const QString loaded = QStringLiteral(
        "Your saved setup couldn't be read, so the last backup is loaded. The unreadable file is "
        "at /data/show.unreadable-1700000000.json.");
    const struct {
        const char* why;
        std::optional<QString> loadMessage;
        std::optional<QString> outcome;
        QString shown;
    } cases[] = {
        {"a load message", loaded, loaded, loaded},
        {"the last apply's outcome beside the load message", loaded,
         QStringLiteral("Saved. It applies when the server is running."),
         loaded + "\nSaved. It applies when the server is running."},
        {"nothing", std::nullopt, std::nullopt, QString()},
    };
    ShowConfig large = startingSetup();
    large.atem = QString(kLargestShowBytes, u'1');  // refused by the server, unshown here
    rig.show.setConfig(large);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        rig.show.setLoadMessage(c.loadMessage);
        rig.show.setLastError(c.outcome);
        auto view = makeView();
        // Refused, twice, for the same draft.
        view->addRoleButton()->click();
        runPendingEvents();
        view->saveButton()->click();
        view->saveButton()->click();
        runPendingEvents();
        ASSERT_TRUE(view->errorText().contains("Not applied. ")) << view->errorText().toStdString();

        view->discardButton()->click();
        runPendingEvents();
        EXPECT_EQ(view->errorText(), c.shown);
        EXPECT_EQ(view->showsError(), !c.shown.isEmpty());
        EXPECT_EQ(rig.show.lastError(), c.outcome);
        EXPECT_EQ(rig.show.loadMessage(), c.loadMessage);
        view.reset();
        EXPECT_EQ(makeView()->errorText(), c.shown);
    }

    rig.show.setLoadMessage(std::nullopt);
    rig.show.setLastError(std::nullopt);
    auto view = makeView();
    view->addRoleButton()->click();
    runPendingEvents();
    view->saveButton()->click();
    ASSERT_TRUE(view->errorText().startsWith("Not applied. "));
    rig.show.setLastError(QStringLiteral("The server didn't take the change (500)."));
    view->discardButton()->click();
    runPendingEvents();
    EXPECT_EQ(view->errorText(), "The server didn't take the change (500).");
}

// The largest show the rules allow holds thousands of parties: the editor makes rows for a few
// dozen at a time, in every card, and edits the rest as it edits those.
TEST_F(PartiesRolesViewTest, AShowOfThousandsOfPartiesGetsRowsAFewDozenAtATime) {
    ShowConfig large = startingSetup();
    for (int i = 0; i < 2500; ++i)
        large.parties.append(Party{QStringLiteral("p%1").arg(i), QStringLiteral("P %1").arg(i),
                                   "teal", false, QStringLiteral("Team %1").arg(i % 40)});
    for (int i = 0; i < 45; ++i) {
        Role role;
        role.name = QStringLiteral("Role %1").arg(i);
        large.roles.append(role);
    }
    rig.show.setConfig(large);
    auto view = makeView();

    EXPECT_EQ(view->findChildren<PartyEditorRow*>().size(), 50);
    ASSERT_NE(view->morePartiesButton(), nullptr);
    EXPECT_EQ(view->morePartiesButton()->text(), "Show more parties (2453 not shown)");
    EXPECT_EQ(view->findChildren<RoleEditor*>().size(), 20);
    ASSERT_NE(view->moreRolesButton(), nullptr);
    EXPECT_EQ(view->moreRolesButton()->text(), "Show more roles (27 not shown)");
    RoleEditor* director = view->roleEditor(0);
    EXPECT_EQ(director->hearsChips()->chips().size(), 50u);
    ASSERT_NE(director->moreChipsButton(), nullptr);
    EXPECT_EQ(director->moreChipsButton()->text(), "Show more parties (2453 not shown)");

    view->morePartiesButton()->click();
    runPendingEvents();
    EXPECT_EQ(view->findChildren<PartyEditorRow*>().size(), 100);
    director->moreChipsButton()->click();
    runPendingEvents();
    EXPECT_EQ(director->hearsChips()->chips().size(), 100u);

    // An edit in a row keeps the rows there are and reaches the setup.
    PartyEditorRow* row = view->partyRow("stage");
    ASSERT_NE(row, nullptr);
    row->nameField()->selectAll();
    typeInto(row->nameField(), "Main stage");
    runPendingEvents();
    EXPECT_EQ(view->partyRow("stage"), row);
    EXPECT_EQ(view->draft()->parties.front().name, "Main stage");
    EXPECT_EQ(view->findChildren<PartyEditorRow*>().size(), 100);

    view->moreRolesButton()->click();
    runPendingEvents();
    view->moreRolesButton()->click();
    runPendingEvents();
    EXPECT_EQ(view->findChildren<RoleEditor*>().size(), 47);
    EXPECT_EQ(view->moreRolesButton(), nullptr);
}

}  // namespace
}  // namespace talvane

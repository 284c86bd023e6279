// The show-setup editors' rules as plain functions: every edit of a setup, the team and position
// lists, the texts, and the warning about roles in use.

#include <gtest/gtest.h>

#include "setup/setup_rules.hpp"
#include "setup/setup_widgets.hpp"

namespace talvane {
namespace {

using namespace setup_view;
using Party = ShowConfig::Party;
using Role = ShowConfig::Role;

// The name is always the id in capitals, so party("a") is named "A" and tests can compare whole
// parties. The program flag stays false, and leaving out the group makes a party that belongs to
// none.
Party party(const QString& id, const QString& color = "blue",
            std::optional<QString> group = std::nullopt) {
    return Party{id, id.toUpper(), color, false, std::move(group)};
}

// Leaving out talk is not the same as passing an empty list: unset means the role may talk
// anywhere, empty means it talks on nothing. Groups and positions keep their defaults, so a test
// that needs them sets them afterwards.
Role role(const QString& name, QStringList listen = {},
          std::optional<QStringList> talk = std::nullopt) {
    Role r;
    r.name = name;
    r.listen = std::move(listen);
    r.talk = std::move(talk);
    return r;
}

TEST(SetupRules, TrimsOnlySpacesAndTabs) {
    EXPECT_EQ(trimSpacesAndTabs(" \tCam 1\t "), "Cam 1");
    // A newline at either end is not trimmed and also shields what lies behind it, unlike
    // QString::trimmed, which would give "Cam".
    EXPECT_EQ(trimSpacesAndTabs("\nCam\n"), "\nCam\n");
    EXPECT_EQ(trimSpacesAndTabs("   "), "");
}

TEST(SetupRules, PartyDotColoursIgnoreCaseAndFallBackToGrey) {
    EXPECT_EQ(partyDotColour("TEAL"), PartyColor(PartyColor::teal).color());
    EXPECT_EQ(partyDotColour("Teal"), PartyColor(PartyColor::teal).color());
    EXPECT_EQ(partyDotColour("grey"), QColor::fromRgb(133, 127, 115));
    EXPECT_EQ(sectionNumber(2), "02");
    EXPECT_EQ(sectionNumber(4), "04");
}

TEST(SetupRules, GroupSectionsEndWithTheUngroupedOnce) {
    const struct {
        const char* what;
        QList<Party> parties;
        // Expected section titles in order, where "" stands for the parties without a group. In
        // the third case "a" and "c" are both ungrouped, yet they share one "" that comes after
        // "Doors", although "a" is first in the list.
        QStringList sections;
    } cases[] = {
        {"no parties", {}, {}},
        {"all grouped", {party("a", "blue", "Stage"), party("b", "blue", "stage")}, {"Stage"}},
        {"ungrouped last", {party("a"), party("b", "blue", "Doors"), party("c")}, {"Doors", ""}},
        {"empty text counts as no group", {party("a", "blue", ""), party("b")}, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(groupList(c.parties), c.sections) << c.what;

    const QList<Party> mixed{party("a", "blue", "Stage"), party("b"), party("c", "blue", "STAGE"),
                             party("d", "blue", "")};
    // Groups match without regard to case, so "Stage" also finds the party filed under "STAGE".
    // Asking for "" gathers both the party with no group and the one whose group is empty text.
    EXPECT_EQ(partiesOfGroup(mixed, "Stage"), (QList<Party>{mixed[0], mixed[2]}));
    EXPECT_EQ(partiesOfGroup(mixed, ""), (QList<Party>{mixed[1], mixed[3]}));
}

TEST(SetupRules, AddingAPartyTakesTheNextFreeIdAndColour) {
    ShowConfig setup;
    addParty(setup, QStringLiteral("New team"));
    EXPECT_EQ(setup.parties.back(),
              (Party{"new-party", "New party", "blue", false, QStringLiteral("New team")}));

    // Both "new-party" and "new-party-2" are taken, so the next id ends in 3. Blue is in use by
    // the first party, which moves the colour on to the next free one.
    setup.parties = {party("new-party", "blue"), party("new-party-2", "Pink"),
                     party("x", "nonsense")};
    addParty(setup, std::nullopt);
    // "Pink" is no party colour's raw value, so pink is still free; a nonsense colour blocks
    // nothing.
    EXPECT_EQ(setup.parties.back(),
              (Party{"new-party-3", "New party", "pink", false, std::nullopt}));

    // One party per colour leaves none free, and the new party then gets "gray".
    setup.parties.clear();
    for (const PartyColor& colour : PartyColor::allCases())
        setup.parties.append(party(colour.rawValue(), colour.rawValue()));
    addParty(setup, std::nullopt);
    EXPECT_EQ(setup.parties.back().color, "gray");
}

TEST(SetupRules, DeletingAPartyTakesItOutOfEveryRole) {
    ShowConfig setup;
    setup.parties = {party("a"), party("b")};
    // The three roles cover the three states of talk: a list holding the deleted party, unset, and
    // already empty. "Any" hears "b" twice, so removing only the first match would leave one
    // behind.
    setup.roles = {role("Only b", {"a", "b"}, QStringList{"b"}), role("Any", {"b", "a", "b"}),
                   role("None", {}, QStringList{})};
    setup.teams = {{"Stage", "t1", "Team"}};
    deleteParty(setup, "b");
    EXPECT_EQ(setup.parties, (QList<Party>{party("a")}));
    EXPECT_EQ(setup.roles[0].listen, QStringList{"a"});
    EXPECT_EQ(setup.roles[0].talk, QStringList{});  // talks on nothing now, still present
    EXPECT_EQ(setup.roles[1].listen, QStringList{"a"});
    // Unset has to survive the deletion. Turning it into an empty list would change a role that
    // talks anywhere into one that only listens.
    EXPECT_FALSE(setup.roles[1].talk.has_value());
    EXPECT_EQ(setup.teams.size(), 1);
}

TEST(SetupRules, ReplacingAPartyKeepsTheOthers) {
    ShowConfig setup;
    setup.parties = {party("a"), party("b")};
    Party renamed = party("b");
    renamed.name = "Bee";
    replaceParty(setup, renamed);
    EXPECT_EQ(setup.parties[1].name, "Bee");
    // The party to replace is found by its id. An id the setup lacks changes nothing and is not
    // appended, so the count stays at two.
    replaceParty(setup, party("missing"));
    EXPECT_EQ(setup.parties.size(), 2);
}

TEST(SetupRules, PickingATeamReplacesEveryLinkOfTheGroupWhateverItsCase) {
    ShowConfig setup;
    setup.teams = {{"stage", "t1", "One"}, {"Doors", "t2", "Two"}, {"STAGE", "t3", "Three"}};
    // Both "stage" and "STAGE" match and are dropped, then one link is appended with the spelling
    // passed in. Three links become two, with "Doors" now first and "Stage" last.
    setTeam(setup, std::make_pair(QStringLiteral("t9"), QStringLiteral("Nine")), "Stage");
    EXPECT_EQ(setup.teams,
              (QList<ShowConfig::GroupTeam>{{"Doors", "t2", "Two"}, {"Stage", "t9", "Nine"}}));
    // No team means unlink: the group's link is removed and nothing takes its place. The
    // lower-case name still finds the link stored as "Stage".
    setTeam(setup, std::nullopt, "stage");
    EXPECT_EQ(setup.teams, (QList<ShowConfig::GroupTeam>{{"Doors", "t2", "Two"}}));
}

TEST(SetupRules, ANewRoleHearsEveryPartyAndTalksAnywhere) {
    ShowConfig setup;
    setup.parties = {party("a"), party("b")};
    addRole(setup);
    // The expected role leaves talk unset, so the comparison also checks that a new role may talk
    // anywhere and not just on the parties it hears.
    Role expected = role("New role", {"a", "b"});
    EXPECT_EQ(setup.roles.back(), expected);
}

TEST(SetupRules, ATemplateReplacesPartiesRolesAndLinksButNotTheSwitcher) {
    ShowConfig setup;
    setup.parties = {party("x")};
    setup.atem = "10.0.0.9";
    setup.teams = {{"X", "t", "T"}};
    const ShowTemplate& security = ShowTemplate::builtIn().at(1);
    replaceWithTemplate(setup, security);
    EXPECT_EQ(setup.parties, security.config.parties);
    EXPECT_EQ(setup.roles, security.config.roles);
    EXPECT_EQ(setup.teams, security.config.teams);
    EXPECT_EQ(setup.atem, "10.0.0.9");
}

TEST(SetupRules, PositionChoicesWalkLinkedTeamsInIdOrderEachPositionOnce) {
    // The teams form a chain: t3 sits under t2, and t4 under t3. Only a linked team and its direct
    // sub-teams give positions, so "Too deep" never appears. With t2 listed before t1, the input
    // order cannot pass for id order.
    const std::vector<quorvel::Team> teams{
        {"t2", "Media", std::nullopt, {{"p1", "Camera 1"}, {"shared", "Runner"}}},
        {"t1", "Security", std::nullopt, {{"shared", "Runner"}, {"p3", "Lead"}}},
        {"t3", "Cams", QStringLiteral("t2"), {{"p4", "Camera 4"}}},
        {"t4", "Deep", QStringLiteral("t3"), {{"p5", "Too deep"}}},
    };
    const QList<Party> parties{party("a", "blue", "Broadcast"), party("b", "blue", "Doors"),
                               party("c")};
    const QList<ShowConfig::GroupTeam> links{{"broadcast", "t2", "Media"},
                                             {"DOORS", "t1", "Security"}};

    // Every group seen: t1 comes before t2, and "shared" is listed once, under Security.
    EXPECT_EQ(positionChoices(role("All"), parties, links, teams),
              (std::vector<PositionChoice>{{"shared", "Security · Runner"},
                                           {"p3", "Security · Lead"},
                                           {"p1", "Media · Camera 1"},
                                           {"p4", "Cams · Camera 4"}}));
    // Seeing only Broadcast leaves t2 and its sub-team t3 to walk. "shared" is now labelled with
    // Media, because Security, which claimed it above, is no longer visited.
    Role onlyBroadcast = role("Cam");
    onlyBroadcast.groups = QStringList{"Broadcast"};
    EXPECT_EQ(
        positionChoices(onlyBroadcast, parties, links, teams),
        (std::vector<PositionChoice>{
            {"p1", "Media · Camera 1"}, {"shared", "Media · Runner"}, {"p4", "Cams · Camera 4"}}));
    // An empty group list means the role sees no group, so no linked team is walked. An unset
    // list, as in role("All"), means every group.
    Role none = role("None");
    none.groups = QStringList{};
    EXPECT_TRUE(positionChoices(none, parties, links, teams).empty());
    EXPECT_TRUE(positionChoices(role("All"), parties, {}, teams).empty());
}

TEST(SetupRules, RolesInUseThatTheNextSetupLacksAreNamedOnce) {
    TalvaneStatus status;
    const auto station = [](std::uint32_t id, const QString& roleName, bool feed = false) {
        TalvaneStatus::Station s;
        s.id = id;
        s.name = QStringLiteral("S%1").arg(id);
        s.role = roleName;
        s.feed = feed;
        return s;
    };
    // "Camera" and "camera " count as one role, reported in the spelling met first. The feed and
    // the station with an empty role are passed over, since neither holds a role that the next
    // setup could take away.
    status.stations = {station(1, "Camera"), station(2, "camera "),       station(3, "Director"),
                       station(4, "Stage"),  station(5, "Program", true), station(6, "")};
    ShowConfig next;
    // "DIRECTOR" covers the station's "Director", but "Stage manager" does not cover "Stage":
    // whole names are compared, not beginnings.
    next.roles = {role("DIRECTOR"), role("Stage manager")};
    EXPECT_EQ(rolesLeftBehind(next, status), (QStringList{"Camera", "Stage"}));
    next.roles.append(role("camera"));
    // Spaces around a role's name in the setup are ignored too, so " Stage" covers the station's
    // "Stage".
    next.roles.append(role(" Stage"));
    EXPECT_TRUE(rolesLeftBehind(next, status).isEmpty());
    EXPECT_TRUE(rolesLeftBehind(ShowConfig{}, std::nullopt).isEmpty());
    EXPECT_EQ(rolesLeftBehindTitle({"Camera"}), "Someone on the server uses the role “Camera”");
    EXPECT_EQ(rolesLeftBehindMessage({"Camera", "Stage"}),
              "Without “Camera”, “Stage” in the setup they hear everything and can talk anywhere "
              "until you move "
              "them to another role. Save anyway?");
}

TEST(SetupRules, EditorTexts) {
    const ShowTemplate& broadcast = ShowTemplate::builtIn().front();
    EXPECT_EQ(
        templateMergeLabel(broadcast),
        "Broadcast: Director, cameras, audio, lights and graphics for a live stream or service.");
    EXPECT_EQ(templateReplaceLabel(broadcast), "Replace everything with Broadcast");
    EXPECT_EQ(replaceConfirmationTitle(broadcast),
              "Replace your parties and roles with “Broadcast”?");
    EXPECT_EQ(groupHeader(""), "No group · everyone sees these");
    EXPECT_EQ(addPartyLabel(""), "Add party");
    EXPECT_EQ(addPartyLabel("Doors"), "Add party to Doors");
    // Qt menus read a single & as the mark for a shortcut letter, so each one is doubled to show
    // as itself. Text that already holds two gets four, because both are meant to be seen.
    EXPECT_EQ(menuTitle("R&D · Q&&A"), "R&&D · Q&&&&A");
}

TEST(SetupRules, PartyNameAndGroupCommits) {
    const Party p{"cam", "Cameras", "blue", true, QStringLiteral("Stage")};
    const struct {
        const char* typed;
        // The name expected after the commit; nullopt means there is nothing to commit. "Cameras "
        // trims to the present name and blank text is refused, while "cameras" differs in case and
        // so counts as a change.
        std::optional<QString> name;
    } names[] = {{"  Cams\t", "Cams"},
                 {"Cameras ", std::nullopt},
                 {"   ", std::nullopt},
                 {"", std::nullopt},
                 {"cameras", "cameras"}};
    for (const auto& c : names) {
        const auto committed = commitPartyName(p, c.typed);
        EXPECT_EQ(committed.has_value(), c.name.has_value()) << c.typed;
        if (committed) {
            EXPECT_EQ(committed->name, *c.name);
            EXPECT_EQ(committed->id, "cam");
            EXPECT_TRUE(committed->program);
        }
    }
    // Two layers of optional meet here: the outer one says whether anything changed, the inner one
    // is the group. Blank text on a grouped party is a change to no group, while on an ungrouped
    // party it is no change at all.
    EXPECT_EQ(commitPartyGroup(p, "  ")->group, std::nullopt);
    EXPECT_EQ(commitPartyGroup(p, "stage")->group, "stage");
    EXPECT_FALSE(commitPartyGroup(p, " Stage ").has_value());
    EXPECT_FALSE(commitPartyGroup(Party{"x", "X", "blue", false, std::nullopt}, " ").has_value());
}

TEST(SetupRules, TeamEntriesListTopTeamsWithTheirDirectSubTeams) {
    // "sub" comes before its parent, yet its entry must follow "Media". "deep" is two levels down
    // and "orphan" names a parent that is not in the list, so neither gets an entry.
    const std::vector<quorvel::Team> teams{
        {"sub", "Cams", QStringLiteral("top"), {}},
        {"top", "Media", std::nullopt, {}},
        {"deep", "Deep", QStringLiteral("sub"), {}},
        {"orphan", "Orphan", QStringLiteral("gone"), {}},
        {"sec", "Security", std::nullopt, {}},
    };
    // Each entry holds the label, the id and the plain name. Only the label carries the four-space
    // indent. The top teams are not sorted by id, which would put "sec" before "top".
    EXPECT_EQ(teamEntries(teams), (std::vector<TeamEntry>{{"Media", "top", "Media"},
                                                          {"    Cams", "sub", "Cams"},
                                                          {"Security", "sec", "Security"}}));
    EXPECT_TRUE(teamEntries({}).empty());
    EXPECT_EQ(teamPickerLabel(std::nullopt), "Link to a team");
    EXPECT_EQ(teamPickerLabel(ShowConfig::GroupTeam{"g", "t", "Media"}), "Team: Media");
}

TEST(SetupRules, RoleEditsChangeOnlyTheirField) {
    Role r = role("Camera", {"a", "b"});
    r.positions = {"p1"};

    // A role that sees every group is narrowed to the first group offered. One that already has a
    // list keeps it, as the next case shows, even if the group offered is not in it.
    EXPECT_EQ(seeOnlyTheseGroups(r, {"Stage", "Doors"}).groups, QStringList{"Stage"});
    Role seeing = r;
    seeing.groups = QStringList{"DOORS"};
    EXPECT_EQ(seeOnlyTheseGroups(seeing, {"Stage"}).groups, QStringList{"DOORS"});
    EXPECT_FALSE(seeEveryGroup(seeing).groups.has_value());
    EXPECT_EQ(toggleGroup(seeing, "Doors").groups, QStringList{});  // present and empty
    EXPECT_EQ(toggleGroup(seeing, "Stage").groups, (QStringList{"DOORS", "Stage"}));
    // Toggling while groups is unset starts from an empty list, so the role ends up seeing only
    // "Stage", not everything except "Stage". toggleTalk treats an unset talk list the same way.
    EXPECT_EQ(toggleGroup(r, "Stage").groups, QStringList{"Stage"});

    EXPECT_EQ(choosePosition(r, "p2", true).positions, (QStringList{"p1", "p2"}));
    EXPECT_EQ(choosePosition(r, "p1", false).positions, QStringList{});

    EXPECT_EQ(toggleListen(r, "a").listen, QStringList{"b"});
    EXPECT_EQ(toggleListen(r, "c").listen, (QStringList{"a", "b", "c"}));
    Role talking = r;
    talking.talk = QStringList{"a"};
    EXPECT_EQ(toggleListen(talking, "a").talk, QStringList{"a"});  // talk is left alone
    EXPECT_EQ(toggleTalk(talking, "a").talk, QStringList{});
    EXPECT_EQ(toggleTalk(r, "b").talk, QStringList{"b"});

    // The mode is not stored but read from talk: unset is AnyParty, a filled list is OnlyThese and
    // an empty one is ListenOnly.
    EXPECT_EQ(talkMode(r), TalkMode::AnyParty);
    EXPECT_EQ(talkMode(talking), TalkMode::OnlyThese);
    // With no talk list yet, the choice starts from the parties the role hears, here "a" and "b".
    // An existing list is kept as it is.
    EXPECT_EQ(setTalkMode(r, TalkMode::OnlyThese).talk, (QStringList{"a", "b"}));
    EXPECT_EQ(setTalkMode(talking, TalkMode::OnlyThese).talk, QStringList{"a"});
    // A role that hears nothing has nothing to start from, so its list is empty and talkMode reads
    // it back as ListenOnly rather than the mode just set.
    EXPECT_EQ(setTalkMode(role("Deaf"), TalkMode::OnlyThese).talk, QStringList{});
    EXPECT_EQ(talkMode(setTalkMode(role("Deaf"), TalkMode::OnlyThese)), TalkMode::ListenOnly);
    EXPECT_EQ(setTalkMode(talking, TalkMode::ListenOnly).talk, QStringList{});
    EXPECT_FALSE(setTalkMode(talking, TalkMode::AnyParty).talk.has_value());

    EXPECT_EQ(commitRoleName(r, " Cam ")->name, "Cam");
    EXPECT_FALSE(commitRoleName(r, "  ").has_value());
}

TEST(SetupRules, VisiblePartiesFollowTheGroupsTheRoleSees) {
    const QList<Party> parties{party("a", "blue", "Stage"), party("b", "blue", "Doors"), party("c"),
                               party("d", "blue", "")};
    Role r = role("R");
    EXPECT_EQ(visibleParties(r, parties), parties);
    // A group name that no party uses matches nothing. Parties without a group, whether unset or
    // empty text, stay visible whatever the list holds, even when it is empty.
    r.groups = QStringList{"STAGE", "Not a group"};
    EXPECT_EQ(visibleParties(r, parties), (QList<Party>{parties[0], parties[2], parties[3]}));
    r.groups = QStringList{};
    EXPECT_EQ(visibleParties(r, parties), (QList<Party>{parties[2], parties[3]}));
}

TEST(SetupRules, PositionsSummaryAndCrewBox) {
    const std::vector<PositionChoice> choices{
        {"p1", "Media · Cam 1"}, {"p2", "Media · Cam 2"}, {"p3", "Media · Cam 3"}};
    Role r = role("Camera");
    EXPECT_EQ(positionsSummary(r, choices), "No positions");
    // Ids that are not among the choices are neither named nor counted.
    r.positions = {"p2", "unknown"};
    EXPECT_EQ(positionsSummary(r, choices), "Media · Cam 2");
    // Names follow the order of the choices, not of the role's own list, so "p1" comes first. Two
    // are still spelled out; three give a count.
    r.positions = {"p3", "p1"};
    EXPECT_EQ(positionsSummary(r, choices), "Media · Cam 1, Media · Cam 3");
    r.positions = {"p3", "p1", "p2"};
    EXPECT_EQ(positionsSummary(r, choices), "3 positions");
    EXPECT_EQ(positionsSummary(r, {}), "No positions");

    EXPECT_TRUE(managesShown(role("director")));
    EXPECT_TRUE(managesShown(role("DIRECTOR")));
    EXPECT_FALSE(managesShown(role("Camera")));
    // With manages unset, the name "Director" in any case decides. A stored false overrides the
    // name.
    EXPECT_FALSE(managesShown(setManages(role("Director"), false)));
    EXPECT_EQ(setManages(role("Director"), false).manages, false);
    EXPECT_EQ(positionsCaption(role("Camera")),
              "People scheduled in these positions join as Camera. A position ending in a number "
              "(\"Camera 2\") "
              "also picks their tally camera.");
}

TEST(SetupRules, TallyRowsAndTheSwitcherAddress) {
    // Live wins when an input is both live and in preview.
    EXPECT_EQ(tallyLight({1, "A", true, true}), TallyLight::Live);
    EXPECT_EQ(tallyLight({1, "A", false, true}), TallyLight::Preview);
    EXPECT_EQ(tallyLight({1, "A", false, false}), TallyLight::Clear);

    TalvaneStatus status;
    const auto station = [](const QString& name, std::optional<std::uint16_t> camera,
                            bool feed = false) {
        TalvaneStatus::Station s;
        s.name = name;
        s.camera = camera;
        s.feed = feed;
        return s;
    };
    // On camera 2 the feed is left out and the two crew names are joined in station order. "Bo"
    // has no camera and matches no number.
    status.stations = {station("Ana", 2), station("Feed", 2, true), station("Bo", std::nullopt),
                       station("Cy", 2)};
    EXPECT_EQ(crewOnCamera(status, 2), "Ana, Cy");
    EXPECT_EQ(crewOnCamera(status, 1), "");
    EXPECT_EQ(crewOnCamera(std::nullopt, 2), "");

    ShowConfig setup;
    setup.atem = "1.2.3.4";
    EXPECT_EQ(withSwitcherAddress(setup, " \t10.0.0.2 ").atem, "10.0.0.2");
    EXPECT_EQ(withSwitcherAddress(setup, "  ").atem, std::nullopt);
    // The typed text is trimmed before it is compared with the saved address, and blank text
    // equals no address. Any other text enables saving, even "x", as its form is not checked.
    EXPECT_FALSE(switcherSaveEnabled(" 1.2.3.4 ", QStringLiteral("1.2.3.4")));
    EXPECT_TRUE(switcherSaveEnabled("1.2.3.5", QStringLiteral("1.2.3.4")));
    EXPECT_FALSE(switcherSaveEnabled("  ", std::nullopt));
    EXPECT_TRUE(switcherSaveEnabled("x", std::nullopt));
    EXPECT_FALSE(showsSwitcherChip(std::nullopt));
    EXPECT_FALSE(showsSwitcherChip(QString()));
    // The chip tests only for an empty address without trimming, so a single space shows it, while
    // withSwitcherAddress would turn the same text into no address.
    EXPECT_TRUE(showsSwitcherChip(QStringLiteral(" ")));

    EXPECT_EQ(camerasEmptyText(std::nullopt), "Connect an ATEM to see its inputs here.");
    status.tallyConnected = true;
    EXPECT_EQ(camerasEmptyText(status), "The switcher hasn't reported any inputs.");
}

}  // namespace
}  // namespace talvane

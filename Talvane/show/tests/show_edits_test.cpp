// Every edit of a show setup: parties and their ids and colours, team links, roles and what they
// hear and say, templates, and the roles people still use that a new setup drops.

#include <gtest/gtest.h>

#include "platform/qt_print.hpp"
#include "show/show_edits.hpp"
#include "show/show_records.hpp"

namespace talvane {
namespace {

using namespace show_edits;
using Party = ShowConfig::Party;
using Role = ShowConfig::Role;
using testing::party;
using testing::role;

// White space inside the text stays, and so does a line feed at an end. Text of nothing but spaces
// comes back empty.
TEST(ShowEdits, TrimsOnlySpacesAndTabs) {
    EXPECT_EQ(trimSpacesAndTabs(" \tCam 1\t "), "Cam 1");
    EXPECT_EQ(trimSpacesAndTabs("\nCam\n"), "\nCam\n");
    EXPECT_EQ(trimSpacesAndTabs("   "), "");
}

TEST(ShowEdits, GroupSectionsEndWithTheUngroupedOnce) {
    const struct {
        const char* what;
        QList<Party> parties;
        // The expected section names in order. An empty string stands for the parties without a
        // group, whether their group is absent or empty text.
        QStringList sections;
    } cases[] = {
        {"no parties", {}, {}},
        {"all grouped", {party("a", "blue", "Stage"), party("b", "blue", "stage")}, {"Stage"}},
        {"ungrouped last", {party("a"), party("b", "blue", "Doors"), party("c")}, {"Doors", ""}},
        {"empty text counts as no group", {party("a", "blue", ""), party("b")}, {""}},
    };
    // "Stage" and "stage" make one section under the spelling met first, and the ungrouped section
    // comes last even when an ungrouped party leads the list.
    for (const auto& c : cases) EXPECT_EQ(groupList(c.parties), c.sections) << c.what;

    const QList<Party> mixed{party("a", "blue", "Stage"), party("b"), party("c", "blue", "STAGE"),
                             party("d", "blue", "")};
    // Asking for "Stage" also finds "STAGE", and the parties keep their order from the setup.
    EXPECT_EQ(partiesOfGroup(mixed, "Stage"), (QList<Party>{mixed[0], mixed[2]}));
    EXPECT_EQ(partiesOfGroup(mixed, ""), (QList<Party>{mixed[1], mixed[3]}));
}

TEST(ShowEdits, AddingAPartyTakesTheNextFreeIdAndColour) {
    ShowConfig setup;
    // The second argument becomes the new party's group as given; std::nullopt leaves the party
    // ungrouped.
    addParty(setup, QStringLiteral("New team"));
    EXPECT_EQ(setup.parties.back(),
              (Party{"new-party", "New party", "blue", false, QStringLiteral("New team")}));

    // Both "new-party" and "new-party-2" are taken here, so the next id ends in 3. Blue is taken
    // too, which makes pink the first free colour.
    setup.parties = {party("new-party", "blue"), party("new-party-2", "Pink"),
                     party("x", "nonsense")};
    addParty(setup, std::nullopt);
    // "Pink" is no party colour's raw value, so pink is still free; a nonsense colour blocks
    // nothing.
    EXPECT_EQ(setup.parties.back(),
              (Party{"new-party-3", "New party", "pink", false, std::nullopt}));

    setup.parties.clear();
    // One party in each colour leaves none free, and the next party falls back to gray although
    // gray is then used twice.
    for (const PartyColor& colour : PartyColor::allCases())
        setup.parties.append(party(colour.rawValue(), colour.rawValue()));
    addParty(setup, std::nullopt);
    EXPECT_EQ(setup.parties.back().color, "gray");
}

TEST(ShowEdits, DeletingAPartyTakesItOutOfEveryRole) {
    ShowConfig setup;
    setup.parties = {party("a"), party("b")};
    // The role "Any" lists "b" twice, so deleting has to remove each occurrence, not just the
    // first. Its absent talk list must stay absent: an empty list would turn a role that talks to
    // any party into one that only listens.
    setup.roles = {role("Only b", {"a", "b"}, QStringList{"b"}), role("Any", {"b", "a", "b"}),
                   role("None", {}, QStringList{})};
    // A team link belongs to a group name, not to a party, so it outlives the deleted party.
    setup.teams = {{"Stage", "t1", "Team"}};
    deleteParty(setup, "b");
    EXPECT_EQ(setup.parties, (QList<Party>{party("a")}));
    EXPECT_EQ(setup.roles[0].listen, QStringList{"a"});
    EXPECT_EQ(setup.roles[0].talk, QStringList{});  // talks on nothing now, still present
    EXPECT_EQ(setup.roles[1].listen, QStringList{"a"});
    EXPECT_FALSE(setup.roles[1].talk.has_value());
    EXPECT_EQ(setup.teams.size(), 1);
}

TEST(ShowEdits, ReplacingAPartyKeepsTheOthers) {
    ShowConfig setup;
    setup.parties = {party("a"), party("b")};
    Party renamed = party("b");
    renamed.name = "Bee";
    // The party to replace is found by its id, so an edit of the other fields lands in the same
    // place in the list.
    replaceParty(setup, renamed);
    EXPECT_EQ(setup.parties[1].name, "Bee");
    // An id that no party has changes nothing; the party is not appended.
    replaceParty(setup, party("missing"));
    EXPECT_EQ(setup.parties.size(), 2);
}

TEST(ShowEdits, PickingATeamReplacesEveryLinkOfTheGroupWhateverItsCase) {
    ShowConfig setup;
    setup.teams = {{"stage", "t1", "One"}, {"Doors", "t2", "Two"}, {"STAGE", "t3", "Three"}};
    // The pair is the team's id and name. Both "stage" and "STAGE" go, and a single link spelled
    // as the caller wrote the group is added at the end, after "Doors".
    setTeam(setup, std::make_pair(QStringLiteral("t9"), QStringLiteral("Nine")), "Stage");
    EXPECT_EQ(setup.teams,
              (QList<ShowConfig::GroupTeam>{{"Doors", "t2", "Two"}, {"Stage", "t9", "Nine"}}));
    // No team means no link: the group's entry is removed, not kept with an empty team.
    setTeam(setup, std::nullopt, "stage");
    EXPECT_EQ(setup.teams, (QList<ShowConfig::GroupTeam>{{"Doors", "t2", "Two"}}));
}

TEST(ShowEdits, ANewRoleHearsEveryPartyAndTalksAnywhere) {
    ShowConfig setup;
    setup.parties = {party("a"), party("b")};
    addRole(setup);
    // The expected role has no talk list, which means any party, while its listen list holds the
    // ids of the parties present when it was added.
    Role expected = role("New role", {"a", "b"});
    EXPECT_EQ(setup.roles.back(), expected);

    // Never a second role of that name, in any letter case: the server would refuse the show.
    setup.roles.back().name = "NEW ROLE";
    // With "NEW ROLE" in the list the plain name counts as taken, so this call yields "New role 2"
    // and the next one "New role 3".
    addRole(setup);
    addRole(setup);
    EXPECT_EQ(setup.roles.at(1).name, "New role 2");
    EXPECT_EQ(setup.roles.at(2).name, "New role 3");
}

TEST(ShowEdits, PartiesByGroupMatchesTheSectionsOneByOne) {
    // The list mixes letter cases, an absent group, an empty one, and a pair that differs by sharp
    // s against SS. The test does not settle whether that pair is one group, just that both
    // functions decide alike.
    QList<ShowConfig::Party> parties = {
        party("a", "blue", "Stage"),       party("b"),
        party("c", "blue", "STAGE"),       party("d", "blue", ""),
        party("e", "blue", "Stra\u00DFe"), party("f", "blue", "STRASSE")};
    const auto sections = partiesByGroup(parties);
    // A section too many or too few would slip past the loop below, which looks at nothing but the
    // sections it is given.
    ASSERT_EQ(static_cast<qsizetype>(sections.size()), groupList(parties).size());
    for (const auto& [group, members] : sections)
        EXPECT_EQ(members, partiesOfGroup(parties, group)) << group.toStdString();
}

TEST(ShowEdits, ATemplateReplacesPartiesRolesAndLinksButNotTheSwitcher) {
    ShowConfig setup;
    setup.parties = {party("x")};
    // The switcher address is set beforehand to show that it survives, since the template replaces
    // the parties, roles and team links around it.
    setup.atem = "10.0.0.9";
    setup.teams = {{"X", "t", "T"}};
    const ShowTemplate& security = ShowTemplate::builtIn().at(1);
    replaceWithTemplate(setup, security);
    EXPECT_EQ(setup.parties, security.config.parties);
    EXPECT_EQ(setup.roles, security.config.roles);
    EXPECT_EQ(setup.teams, security.config.teams);
    EXPECT_EQ(setup.atem, "10.0.0.9");
}

TEST(ShowEdits, RolesInUseThatTheNextSetupLacksAreNamedOnce) {
    // "camera " is the same role as "Camera" once trimmed and folded, so it is not named again.
    // The empty entry stands for no role and is skipped.
    const QStringList inUse{"Camera", "camera ", "Director", "Stage", ""};
    ShowConfig next;
    next.roles = {role("DIRECTOR"), role("Stage manager")};
    // "DIRECTOR" covers "Director", but "Stage manager" does not cover "Stage": whole names are
    // compared, not beginnings.
    EXPECT_EQ(rolesLeftBehind(next, inUse), (QStringList{"Camera", "Stage"}));
    next.roles.append(role("camera"));
    next.roles.append(role("STAGE"));
    EXPECT_TRUE(rolesLeftBehind(next, inUse).isEmpty());
    EXPECT_TRUE(rolesLeftBehind(ShowConfig{}, {}).isEmpty());
}

// The server finds a station's role as the role lookup does: every Unicode white space trimmed
// from the station's role, ASCII letters alone folded.
TEST(ShowEdits, RolesInUseAreFoundAsTheRoleLookupFindsThem) {
    ShowConfig next;
    next.roles = {role("\u00C9quipe"), role("Crew")};
    // The last entry matches because its accented capital is already the same as in the setup and
    // the ASCII letters after it fold. The first differs in the accented letter itself, so it is
    // left behind.
    EXPECT_EQ(rolesLeftBehind(next, {"\u00E9quipe", "\u00A0crew\u2028", "\u00C9QUIPE"}),
              (QStringList{"\u00E9quipe"}));
}

TEST(ShowEdits, PartyNameAndGroupCommits) {
    const Party p{"cam", "Cameras", "blue", true, QStringLiteral("Stage")};
    // A blank field is no name: the party keeps the one it had when the typing began.
    const struct {
        const char* typed;
        const char* name;
    } names[] = {{"  Cams\t", "Cams"},
                 {"Cameras ", "Cameras"},
                 {"   ", "Before"},
                 {"", "Before"},
                 {"cameras", "cameras"}};
    for (const auto& c : names) EXPECT_EQ(typedPartyName(c.typed, "Before"), c.name) << c.typed;
    // A result without a value means there is nothing to save. A blank field on a grouped party is
    // a change, and it makes the group absent rather than empty.
    EXPECT_EQ(commitPartyGroup(p, "  ")->group, std::nullopt);
    // A change of letter case alone still counts as an edit, although groups are matched without
    // regard to case.
    EXPECT_EQ(commitPartyGroup(p, "stage")->group, "stage");
    // The text is trimmed before the comparison, so " Stage " equals the group the party has.
    EXPECT_FALSE(commitPartyGroup(p, " Stage ").has_value());
    EXPECT_FALSE(commitPartyGroup(Party{"x", "X", "blue", false, std::nullopt}, " ").has_value());
}

TEST(ShowEdits, RoleEditsChangeOnlyTheirField) {
    // These edits return a changed role and leave the one passed in alone, so the checks below can
    // all start from the same r.
    Role r = role("Camera", {"a", "b"});
    r.positions = {"p1"};

    // A role that sees every group has no list yet, so narrowing it starts with the first group
    // offered.
    EXPECT_EQ(seeOnlyTheseGroups(r, {"Stage", "Doors"}).groups, QStringList{"Stage"});
    Role seeing = r;
    seeing.groups = QStringList{"DOORS"};
    // A role already limited to some groups keeps its own list, and "Stage" is not added.
    EXPECT_EQ(seeOnlyTheseGroups(seeing, {"Stage"}).groups, QStringList{"DOORS"});
    EXPECT_FALSE(seeEveryGroup(seeing).groups.has_value());
    EXPECT_EQ(toggleGroup(seeing, "Doors").groups, QStringList{});  // present and empty
    EXPECT_EQ(toggleGroup(seeing, "Stage").groups, (QStringList{"DOORS", "Stage"}));
    // Toggling a group on a role without a list starts a list of that group alone.
    EXPECT_EQ(toggleGroup(r, "Stage").groups, QStringList{"Stage"});

    EXPECT_EQ(choosePosition(r, "p2", true).positions, (QStringList{"p1", "p2"}));
    EXPECT_EQ(choosePosition(r, "p1", false).positions, QStringList{});

    EXPECT_EQ(toggleListen(r, "a").listen, QStringList{"b"});
    EXPECT_EQ(toggleListen(r, "c").listen, (QStringList{"a", "b", "c"}));
    Role talking = r;
    talking.talk = QStringList{"a"};
    EXPECT_EQ(toggleListen(talking, "a").talk, QStringList{"a"});  // talk is left alone
    EXPECT_EQ(toggleTalk(talking, "a").talk, QStringList{});
    // With no talk list yet, the toggle starts from "b" alone and does not copy what the role
    // hears. Switching the mode to OnlyThese, below, does copy it.
    EXPECT_EQ(toggleTalk(r, "b").talk, QStringList{"b"});

    EXPECT_EQ(talkMode(r), TalkMode::AnyParty);
    EXPECT_EQ(talkMode(talking), TalkMode::OnlyThese);
    EXPECT_EQ(setTalkMode(r, TalkMode::OnlyThese).talk, (QStringList{"a", "b"}));
    EXPECT_EQ(setTalkMode(talking, TalkMode::OnlyThese).talk, QStringList{"a"});
    // A role that hears nothing has nothing to copy, so its talk list is empty. That reads back as
    // ListenOnly, not as the mode just set.
    EXPECT_EQ(setTalkMode(role("Deaf"), TalkMode::OnlyThese).talk, QStringList{});
    EXPECT_EQ(talkMode(setTalkMode(role("Deaf"), TalkMode::OnlyThese)), TalkMode::ListenOnly);
    EXPECT_EQ(setTalkMode(talking, TalkMode::ListenOnly).talk, QStringList{});
    EXPECT_FALSE(setTalkMode(talking, TalkMode::AnyParty).talk.has_value());
}

// A typed role name counts only when the rules take it; while the field is blank or holds a name
// the role lookup takes for another role's, the role keeps the name it had before the typing.
TEST(ShowEdits, ATypedRoleNameIsTakenOnlyWhenTheRulesTakeIt) {
    const QList<Role> roles{role("Director"), role("Camera"), role("Audio")};
    const QString twin =
        "Another role is named \u201CCamera\u201D: role names must differ in more than letter "
        "case.";
    const struct {
        const char* what;
        const char* typed;
        const char* name;
        QString refusal;
    } cases[] = {
        {"a new name, trimmed", " Cam ", "Cam", {}},
        // The white space the role lookup trims, no-break and ideographic spaces included.
        {"unicode white space trimmed", "\u00A0Cam\u00A02\u3000", "Cam\u00A02", {}},
        {"blank", "  ", "Before", {}},
        {"unicode blank", "\u00A0\u2028", "Before", {}},
        {"its own name in another case", "DIRECTOR", "DIRECTOR", {}},
        {"a letter-case twin", "camera", "Before", twin},
        {"a white-space twin", "Camera\u00A0", "Before", twin},
        {"a name that only begins like another", "Camer", "Camer", {}},
    };
    for (const auto& c : cases) {
        // Index 0 is "Director", the role being renamed, which is why "DIRECTOR" is accepted while
        // "camera" clashes with the role at index 1.
        const TypedRoleName typed = typedRoleName(roles, 0, c.typed, "Before");
        EXPECT_EQ(typed.name, c.name) << c.what;
        // An absent refusal compares as empty text. Blank names therefore keep the earlier name
        // without any refusal.
        EXPECT_EQ(typed.refusal.value_or(BrokenShowRule{}).text, c.refusal) << c.what;
    }
}

TEST(ShowEdits, VisiblePartiesFollowTheGroupsTheRoleSees) {
    const QList<Party> parties{party("a", "blue", "Stage"), party("b", "blue", "Doors"), party("c"),
                               party("d", "blue", "")};
    Role r = role("R");
    EXPECT_EQ(visibleParties(r, parties), parties);
    // A group name that no party has is ignored, and parties without a group stay visible whatever
    // the list holds.
    r.groups = QStringList{"STAGE", "Not a group"};
    EXPECT_EQ(visibleParties(r, parties), (QList<Party>{parties[0], parties[2], parties[3]}));
    // An empty list hides all grouped parties, whereas the absent list above shows them.
    r.groups = QStringList{};
    EXPECT_EQ(visibleParties(r, parties), (QList<Party>{parties[2], parties[3]}));
}

TEST(ShowEdits, TheSwitcherAddressIsTrimmedAndAbsentWhenBlank) {
    ShowConfig setup;
    // An address is present beforehand, so the blank case shows that it is cleared and not merely
    // left unset.
    setup.atem = "1.2.3.4";
    EXPECT_EQ(withSwitcherAddress(setup, " \t10.0.0.2 ").atem, "10.0.0.2");
    EXPECT_EQ(withSwitcherAddress(setup, "  ").atem, std::nullopt);
}

}  // namespace
}  // namespace talvane

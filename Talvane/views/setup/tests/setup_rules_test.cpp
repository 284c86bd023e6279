// The show-setup editors' texts and choices as plain functions: the team and position lists, the
// tally rows, the texts, and the warning about roles in use.

#include <gtest/gtest.h>

#include "setup/setup_rules.hpp"
#include "setup/setup_widgets.hpp"
#include "show/show_edits.hpp"
#include "show/show_records.hpp"

namespace talvane {
namespace {

using namespace setup_view;
using show_edits::setManages;
using Party = ShowConfig::Party;
using Role = ShowConfig::Role;
using testing::party;
using testing::role;

// The fallback grey is checked by its RGB values, so changing that shade has to be done here as
// well.
TEST(SetupRules, PartyDotColoursIgnoreCaseAndFallBackToGrey) {
    EXPECT_EQ(partyDotColour("TEAL"), PartyColor(PartyColor::teal).color());
    EXPECT_EQ(partyDotColour("Teal"), PartyColor(PartyColor::teal).color());
    EXPECT_EQ(partyDotColour("grey"), QColor::fromRgb(133, 127, 115));
    // Section numbers are padded to two digits.
    EXPECT_EQ(sectionNumber(2), "02");
    EXPECT_EQ(sectionNumber(4), "04");
}

// Positions reach a role through its groups: a group's link names a team, and that team and its
// direct sub-teams offer their positions. A position id that two teams share belongs to the first
// team reached.
TEST(SetupRules, PositionChoicesWalkLinkedTeamsInIdOrderEachPositionOnce) {
    // The list puts t2 before t1, so keeping the input order would fail. "shared" sits in both top
    // teams, t3 is one level below t2, and t4 is two levels below and must not appear.
    const std::vector<quorvel::Team> teams{
        {"t2", "Media", std::nullopt, {{"p1", "Camera 1"}, {"shared", "Runner"}}},
        {"t1", "Security", std::nullopt, {{"shared", "Runner"}, {"p3", "Lead"}}},
        {"t3", "Cams", QStringLiteral("t2"), {{"p4", "Camera 4"}}},
        {"t4", "Deep", QStringLiteral("t3"), {{"p5", "Too deep"}}},
    };
    // Party "c" is given no group. The links below write "broadcast" and "DOORS" where the parties
    // have "Broadcast" and "Doors", so groups and links have to match whatever the letter case.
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
    // With Doors out of sight, t1 drops out and "shared" moves to Media, the first remaining team
    // that has it. Within a team the positions keep their own order.
    Role onlyBroadcast = role("Cam");
    onlyBroadcast.groups = QStringList{"Broadcast"};
    EXPECT_EQ(
        positionChoices(onlyBroadcast, parties, links, teams),
        (std::vector<PositionChoice>{
            {"p1", "Media · Camera 1"}, {"shared", "Media · Runner"}, {"p4", "Cams · Camera 4"}}));
    // An empty group list means no group at all, unlike the untouched role("All") above, which
    // sees every group.
    Role none = role("None");
    none.groups = QStringList{};
    EXPECT_TRUE(positionChoices(none, parties, links, teams).empty());
    // Teams without a link offer nothing, even to a role that sees every group.
    EXPECT_TRUE(positionChoices(role("All"), parties, {}, teams).empty());
}

TEST(SetupRules, TheRolesInUseAreThoseOfTheCrewAsTheirStationsNameThem) {
    TalvaneStatus status;
    // Stations count as crew unless the last argument marks them as a feed.
    const auto station = [](std::uint32_t id, const QString& roleName, bool feed = false) {
        TalvaneStatus::Station s;
        s.id = id;
        s.name = QStringLiteral("S%1").arg(id);
        s.role = roleName;
        s.feed = feed;
        return s;
    };
    // Stations 1 and 2 differ only in letter case and a trailing space, 5 is a feed, and 6 has an
    // empty role name.
    status.stations = {station(1, "Camera"), station(2, "camera "),       station(3, "Director"),
                       station(4, "Stage"),  station(5, "Program", true), station(6, "")};
    // Names come back exactly as the stations hold them, so both spellings of Camera and the empty
    // name stay; only the feed's "Program" is left out.
    EXPECT_EQ(rolesInUse(status), (QStringList{"Camera", "camera ", "Director", "Stage", ""}));
    EXPECT_TRUE(rolesInUse(std::nullopt).isEmpty());
    ShowConfig next;
    next.roles = {role("DIRECTOR"), role("Stage manager")};
    // Cleaning up happens here: the two Cameras become one under the first spelling, "Director" is
    // found as "DIRECTOR", and the empty name is dropped. "Stage" is still reported because "Stage
    // manager" is a different whole name, not a match.
    EXPECT_EQ(show_edits::rolesLeftBehind(next, rolesInUse(status)),
              (QStringList{"Camera", "Stage"}));
    EXPECT_EQ(rolesLeftBehindTitle({"Camera"}), "Someone on the server uses the role “Camera”");
    EXPECT_EQ(rolesLeftBehindMessage({"Camera", "Stage"}),
              "Without “Camera”, “Stage” in the setup they hear everything and can talk anywhere "
              "until you move "
              "them to another role. Save anyway?");
}

TEST(SetupRules, EditorTexts) {
    // The texts below rely on Broadcast being the first built-in template; reordering the
    // templates breaks them.
    const ShowTemplate& broadcast = ShowTemplate::builtIn().front();
    EXPECT_EQ(
        templateMergeLabel(broadcast),
        "Broadcast: Director, cameras, audio, lights and graphics for a live stream or service.");
    EXPECT_EQ(templateReplaceLabel(broadcast), "Replace everything with Broadcast");
    EXPECT_EQ(replaceConfirmationTitle(broadcast),
              "Replace your parties and roles with “Broadcast”?");
    // An empty group name stands for parties without a group, both in the header and on the add
    // button.
    EXPECT_EQ(groupHeader(""), "No group · everyone sees these");
    EXPECT_EQ(addPartyLabel(""), "Add party");
    EXPECT_EQ(addPartyLabel("Doors"), "Add party to Doors");
    // Qt menus read a single & as a shortcut marker, so each one is doubled: the two in "Q&&A"
    // become four.
    EXPECT_EQ(menuTitle("R&D · Q&&A"), "R&&D · Q&&&&A");
}

TEST(SetupRules, TeamEntriesListTopTeamsWithTheirDirectSubTeams) {
    // "sub" comes before its parent, "deep" lies two levels down, and "orphan" names a parent that
    // is not in the list.
    const std::vector<quorvel::Team> teams{
        {"sub", "Cams", QStringLiteral("top"), {}},
        {"top", "Media", std::nullopt, {}},
        {"deep", "Deep", QStringLiteral("sub"), {}},
        {"orphan", "Orphan", QStringLiteral("gone"), {}},
        {"sec", "Security", std::nullopt, {}},
    };
    // A sub-team follows its parent whatever the input order. Only the label carries the
    // four-space indent; the last value keeps the plain name. "deep" and "orphan" get no entry,
    // being neither top teams nor direct children of one.
    EXPECT_EQ(teamEntries(teams), (std::vector<TeamEntry>{{"Media", "top", "Media"},
                                                          {"    Cams", "sub", "Cams"},
                                                          {"Security", "sec", "Security"}}));
    EXPECT_TRUE(teamEntries({}).empty());
    EXPECT_EQ(teamPickerLabel(std::nullopt), "Link to a team");
    // The label uses the name stored in the link, so it needs no team list.
    EXPECT_EQ(teamPickerLabel(ShowConfig::GroupTeam{"g", "t", "Media"}), "Team: Media");
}

TEST(SetupRules, PositionsSummaryAndCrewBox) {
    const std::vector<PositionChoice> choices{
        {"p1", "Media · Cam 1"}, {"p2", "Media · Cam 2"}, {"p3", "Media · Cam 3"}};
    Role r = role("Camera");
    EXPECT_EQ(positionsSummary(r, choices), "No positions");
    // An id that is not among the choices is skipped, leaving one name.
    r.positions = {"p2", "unknown"};
    EXPECT_EQ(positionsSummary(r, choices), "Media · Cam 2");
    // Names follow the order of the choices, not the order in which the role stores them.
    r.positions = {"p3", "p1"};
    EXPECT_EQ(positionsSummary(r, choices), "Media · Cam 1, Media · Cam 3");
    // Two positions are spelled out; three are given as a count.
    r.positions = {"p3", "p1", "p2"};
    EXPECT_EQ(positionsSummary(r, choices), "3 positions");
    // The role still holds three ids, but without choices none of them is known, so the summary
    // reads as empty.
    EXPECT_EQ(positionsSummary(r, {}), "No positions");

    // While nothing is set explicitly, the role's name decides, in any letter case. An explicit
    // false wins over the name, as the Director below shows.
    EXPECT_TRUE(managesShown(role("director")));
    EXPECT_TRUE(managesShown(role("DIRECTOR")));
    EXPECT_FALSE(managesShown(role("Camera")));
    EXPECT_FALSE(managesShown(setManages(role("Director"), false)));
    EXPECT_EQ(setManages(role("Director"), false).manages, false);
    EXPECT_EQ(positionsCaption(role("Camera")),
              "People scheduled in these positions join as Camera. A position ending in a number "
              "(\"Camera 2\") "
              "also picks their tally camera.");
}

TEST(SetupRules, TallyRowsAndTheSwitcherAddress) {
    // The flags are live, then preview; an input with both set counts as live.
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
    // The feed shares camera 2 with Ana and Cy but is not crew, and Bo has no camera. The names
    // below keep station order.
    status.stations = {station("Ana", 2), station("Feed", 2, true), station("Bo", std::nullopt),
                       station("Cy", 2)};
    EXPECT_EQ(crewOnCamera(status, 2), "Ana, Cy");
    EXPECT_EQ(crewOnCamera(status, 1), "");
    EXPECT_EQ(crewOnCamera(std::nullopt, 2), "");

    // Typed text is trimmed before it is compared with the saved address, so added spaces are no
    // change, and blanks equal having nothing saved.
    EXPECT_FALSE(switcherSaveEnabled(" 1.2.3.4 ", QStringLiteral("1.2.3.4")));
    EXPECT_TRUE(switcherSaveEnabled("1.2.3.5", QStringLiteral("1.2.3.4")));
    EXPECT_FALSE(switcherSaveEnabled("  ", std::nullopt));
    EXPECT_TRUE(switcherSaveEnabled("x", std::nullopt));
    // The chip needs a saved address that is not empty. The value is not trimmed here, so a single
    // space counts.
    EXPECT_FALSE(showsSwitcherChip(std::nullopt));
    EXPECT_FALSE(showsSwitcherChip(QString()));
    EXPECT_TRUE(showsSwitcherChip(QStringLiteral(" ")));

    EXPECT_EQ(camerasEmptyText(std::nullopt), "Connect an ATEM to see its inputs here.");
    // Once the switcher is connected, an empty input list gets a different explanation.
    status.tallyConnected = true;
    EXPECT_EQ(camerasEmptyText(status), "The switcher hasn't reported any inputs.");
}

}  // namespace
}  // namespace talvane

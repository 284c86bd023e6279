/*
 * Checks how ShowConfig derives party ids from names, reads and writes its JSON form, answers
 * questions about roles, groups and teams, and merges a second config into itself. Each test
 * builds its own config, either by decoding a literal or by filling the struct with the help of
 * namedParty and role, so the tests share no state and can run in any order. Written JSON is
 * parsed again with Qt's own reader, which checks the encoder independently of ShowConfig::decode.
 */
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/qt_print.hpp"
#include "show/show_config.hpp"
#include "show/show_records.hpp"

namespace talvane {
namespace {

using testing::role;

// A party named as its id.
ShowConfig::Party namedParty(const QString& id, std::optional<QString> group = std::nullopt) {
    // Color and program keep the struct's own defaults; tests that depend on them set them
    // afterwards.
    ShowConfig::Party p;
    p.id = id;
    p.name = id;
    p.group = std::move(group);
    return p;
}

// Qt gives an empty object when the text is malformed or its root is not an object, so bad output
// shows up as missing keys in the caller's checks.
QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

TEST(ShowConfigPartyId, FollowsTheNameRules) {
    // Letters are lowercased, each run of other characters becomes one hyphen, and none is left at
    // either end: "  FOH / Stage " gives "foh-stage". If nothing remains, the id is "party". A
    // combining mark is kept after a letter but dropped at the start. Composed and decomposed
    // accents are not unified, so the two spellings of "Café" keep different code points in their
    // ids.
    const struct {
        QString name;
        QString id;
    } cases[] = {
        {"First Aid", "first-aid"},
        {"Camera 2", "camera-2"},
        {"  FOH / Stage ", "foh-stage"},
        {"", "party"},
        {"!!!", "party"},
        {"Café", "café"},
        {"Cafe\u0301 Bar", "cafe\u0301-bar"},
        {"\u0301x", "x"},
        {"New party", "new-party"},
        {"a--b", "a-b"},
        {"ÉQUIPE Ñ", "équipe-ñ"},
        {"Λ lambda", "λ-lambda"},
        {"Tab\tand\nline", "tab-and-line"},
        {"Rig 🎥 1", "rig-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShowConfig::partyId(c.name), c.id) << c.name.toStdString();
}

TEST(ShowConfigJson, ReadsMissingKeysAsTheirDefaults) {
    // At the top level only "parties" is required, and within a party only "id" and "name".
    const auto config = ShowConfig::decode(R"({"parties":[{"id":"a","name":"A"}]})");
    ASSERT_TRUE(config);
    // Asserted rather than expected, because the indexing below needs the element to exist.
    ASSERT_EQ(config->parties.size(), 1);
    EXPECT_EQ(config->parties[0].color, "gray");
    EXPECT_FALSE(config->parties[0].program);
    EXPECT_FALSE(config->parties[0].group);
    EXPECT_TRUE(config->roles.isEmpty());
    EXPECT_FALSE(config->atem);
    EXPECT_TRUE(config->teams.isEmpty());

    // null counts as missing for optional and defaulted keys, and unknown keys are ignored.
    const auto nulls = ShowConfig::decode(
        R"({"parties":[{"id":"a","name":"A","color":null,"group":null,"extra":1}],"roles":null,"atem":null,
            "teams":null,"future":{"x":1}})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, *config);

    const auto role =
        ShowConfig::decode(R"({"parties":[],"roles":[{"name":"Cam","talk":null,"manages":null}]})");
    ASSERT_TRUE(role);
    // A missing listen or positions list reads as empty, while talk and manages stay unset,
    // because for those two absence has its own meaning.
    EXPECT_TRUE(role->roles[0].listen.isEmpty());
    EXPECT_TRUE(role->roles[0].positions.isEmpty());
    EXPECT_FALSE(role->roles[0].talk);
    EXPECT_FALSE(role->roles[0].manages);
}

TEST(ShowConfigJson, RefusesTheWholeDocumentForAnyBadPart) {
    // One bad element fails the whole decode instead of being dropped. Null stands for missing
    // only where a key may be missing, so a null "parties" is refused just as "{}" is. Unknown
    // keys are ignored, which is why "teamId" does not stand in for "team_id" and that team is
    // refused.
    const char* cases[] = {
        "{}",
        R"({"parties":null})",
        "not json",
        "[]",
        R"({"parties":{}})",
        R"({"parties":[{"id":"a"}]})",                       // party without name
        R"({"parties":[{"name":"A"}]})",                     // party without id
        R"({"parties":[{"id":"a","name":"A","color":3}]})",  // wrong type
        R"({"parties":[{"id":"a","name":"A","program":"yes"}]})",
        R"({"parties":[{"id":"a","name":"A","group":false}]})",
        R"({"parties":[7]})",
        R"({"parties":[],"roles":[{"listen":[]}]})",  // role without name
        R"({"parties":[],"roles":[{"name":"R","listen":["a",1]}]})",
        R"({"parties":[],"roles":[{"name":"R","talk":"a"}]})",
        R"({"parties":[],"roles":[{"name":"R","manages":1}]})",
        R"({"parties":[],"teams":[{"group":"G","team_id":"t"}]})",  // team without team_name
        R"({"parties":[],"teams":[{"group":"G","team_name":"T","teamId":"t"}]})",
        R"({"parties":[],"atem":10})",
    };
    for (const char* json : cases) EXPECT_FALSE(ShowConfig::decode(json)) << json;
    // Nested past the reader's fixed depth, even where no field is read.
    EXPECT_FALSE(ShowConfig::decode(R"({"parties":[],"notes":)" + QByteArray(100000, '[') +
                                    QByteArray(100000, ']') + "}"));
}

TEST(ShowConfigJson, KeepsAbsentAndEmptyTalkListsApart) {
    const QByteArray json =
        R"({"parties":[],"roles":[{"name":"Usher","listen":["a"],"talk":[]},{"name":"Lead","listen":["a"]}]})";
    const auto config = ShowConfig::decode(json);
    ASSERT_TRUE(config);
    ASSERT_TRUE(config->roles[0].talk);
    EXPECT_TRUE(config->roles[0].talk->isEmpty());
    EXPECT_FALSE(config->roles[1].talk);

    // The written text is checked as well as the round trip, which alone would still pass if
    // encoder and decoder agreed on some other way to mark the difference.
    const QJsonObject written = parse(config->encodeCompact());
    const QJsonArray roles = written["roles"].toArray();
    EXPECT_TRUE(roles[0].toObject()["talk"].isArray());
    EXPECT_TRUE(roles[0].toObject()["talk"].toArray().isEmpty());
    EXPECT_FALSE(roles[1].toObject().contains("talk"));
    // Compares two optionals, so a failed decode counts as unequal.
    EXPECT_EQ(ShowConfig::decode(config->encodeCompact()), config);
}

TEST(ShowConfigJson, WritesEveryFieldAndLeavesAbsentOptionalsOut) {
    ShowConfig config;
    config.parties = {namedParty("a", "Production"), namedParty("b")};
    config.parties[1].program = true;
    // Colors are carried as plain text: an unknown one must survive encoding unchanged.
    config.parties[1].color = "not-a-colour";
    ShowConfig::Role r = role("Cam", {"a"}, QStringList{"a"});
    r.groups = QStringList{"Production"};
    r.positions = {"Camera 2"};
    // An explicit false is a set value, so "manages" must still be written for this role.
    r.manages = false;
    config.roles = {r, role("Other", {})};
    config.atem = "10.0.0.5";
    config.teams = {{"Production", "t-1", "Production team"}};

    const QJsonObject o = parse(config.encodeCompact());
    // QJsonObject::keys() returns sorted keys, so the expected lists are alphabetical whatever the
    // order in the written text.
    EXPECT_EQ(o.keys(), (QStringList{"atem", "parties", "roles", "teams"}));
    EXPECT_EQ(o["parties"][0].toObject().keys(),
              (QStringList{"color", "group", "id", "name", "program"}));
    EXPECT_EQ(o["parties"][1].toObject().keys(), (QStringList{"color", "id", "name", "program"}));
    EXPECT_EQ(o["parties"][1]["color"].toString(), "not-a-colour");
    EXPECT_EQ(o["roles"][0].toObject().keys(),
              (QStringList{"groups", "listen", "manages", "name", "positions", "talk"}));
    // Listen and positions are written even when empty; groups, talk and manages appear only when
    // set.
    EXPECT_EQ(o["roles"][1].toObject().keys(), (QStringList{"listen", "name", "positions"}));
    EXPECT_EQ(o["roles"][1]["positions"].toArray().size(), 0);
    EXPECT_EQ(o["teams"][0].toObject().keys(), (QStringList{"group", "team_id", "team_name"}));
    EXPECT_EQ(o["teams"][0]["team_id"].toString(), "t-1");
    EXPECT_EQ(ShowConfig::decode(config.encodeIndented()), config);

    // Empty roles and teams are still written as keys, while an unset atem is left out rather than
    // written as null.
    ShowConfig bare;
    bare.parties = {namedParty("a")};
    EXPECT_EQ(parse(bare.encodeCompact()).keys(), (QStringList{"parties", "roles", "teams"}));
    EXPECT_FALSE(bare.encodeCompact().contains("null"));
}

TEST(ShowConfigJson, CompactAndIndentedLayouts) {
    ShowConfig config;
    config.parties = {namedParty("a")};
    EXPECT_FALSE(config.encodeCompact().contains('\n'));
    const QByteArray indented = config.encodeIndented();
    EXPECT_TRUE(indented.contains("\n    \"parties\": ["));
    // Keys sorted in every object.
    EXPECT_LT(indented.indexOf("\"color\""), indented.indexOf("\"id\""));
    EXPECT_LT(indented.indexOf("\"parties\""), indented.indexOf("\"roles\""));
}

TEST(ShowConfigRole, ManagesByFlagOrByTheDirectorName) {
    // A set flag wins over the name, in both directions. Without one, the name must equal
    // "director" apart from case; it is not trimmed, so "Director " does not match.
    const struct {
        QString name;
        std::optional<bool> manages;
        bool expected;
    } cases[] = {
        {"Director", std::nullopt, true},   {"DIRECTOR", std::nullopt, true},
        {"director", std::nullopt, true},   {"Director ", std::nullopt, false},
        {"Directors", std::nullopt, false}, {"Camera", std::nullopt, false},
        {"Director", false, false},         {"Camera", true, true},
    };
    for (const auto& c : cases) {
        ShowConfig::Role r = role(c.name, {});
        r.manages = c.manages;
        EXPECT_EQ(r.managesCrew(), c.expected) << c.name.toStdString();
    }
}

TEST(ShowConfigGroups, DistinctInOrderWithoutRegardToCase) {
    // The first spelling seen is the one kept, and a party without a group adds nothing. "Straße"
    // and "STRASSE" count as one group, which needs full case folding (ß to ss); comparing
    // character by character would list both.
    ShowConfig config;
    config.parties = {namedParty("a", "Production"), namedParty("b"),           namedParty("c", "production"),
                      namedParty("d", "Security"),   namedParty("e", "Straße"), namedParty("f", "STRASSE")};
    EXPECT_EQ(config.groups(), (QStringList{"Production", "Security", "Straße"}));
    EXPECT_TRUE(ShowConfig{}.groups().isEmpty());
}

TEST(ShowConfigTeam, FindsTheFirstLinkWithoutRegardToCase) {
    // Two links match "PRODUCTION" when case is ignored, and the earlier one, p1, must win.
    ShowConfig config;
    config.teams = {
        {"Security", "s", "Sec"}, {"Production", "p1", "First"}, {"production", "p2", "Second"}};
    ASSERT_TRUE(config.team("PRODUCTION"));
    EXPECT_EQ(config.team("PRODUCTION")->teamId, "p1");
    EXPECT_FALSE(config.team("Lighting"));
}

TEST(ShowConfigMerge, RenamesTakenPartyIdsAndFollowsThemInRoles) {
    ShowConfig setup;
    setup.parties = {namedParty("production"), namedParty("camera"), namedParty("camera-2")};
    setup.roles = {role("Director", {"production"})};
    setup.atem = "10.0.0.9";
    setup.teams = {{"Production", "t", "T"}};

    ShowConfig tmpl;
    // Order matters here: "camera" is placed first and takes "camera-3", so the later party of
    // that name gets a suffix on its whole id, "camera-3-2", rather than moving on to "camera-4".
    tmpl.parties = {namedParty("camera", "Crew"), namedParty("audio"), namedParty("camera-3")};
    tmpl.parties[0].color = "pink";
    tmpl.roles = {role("director", {"camera"}),
                  role("Camera op", {"camera", "audio", "elsewhere"}, QStringList{"camera"}),
                  role("Listener", {"audio"}, QStringList{})};
    tmpl.atem = "1.2.3.4";
    tmpl.teams = {{"Crew", "x", "X"}};

    setup.merge(tmpl);
    QStringList ids;
    for (const auto& p : setup.parties) ids << p.id;
    // camera -> camera-3 (camera-2 taken); the template's own camera-3 is then taken too.
    EXPECT_EQ(ids,
              (QStringList{"production", "camera", "camera-2", "camera-3", "audio", "camera-3-2"}));
    // Only the id changes on a clash; name, color and group come over as they were.
    EXPECT_EQ(setup.parties[3].color, "pink");
    EXPECT_EQ(setup.parties[3].group, "Crew");
    EXPECT_EQ(setup.parties[3].name, "camera");

    ASSERT_EQ(setup.roles.size(), 3);  // "director" is skipped: "Director" exists
    EXPECT_EQ(setup.roles[1].name, "Camera op");
    // Ids are rewritten through the renames made in this merge. "elsewhere" belongs to no template
    // party, so it passes through untouched.
    EXPECT_EQ(setup.roles[1].listen, (QStringList{"camera-3", "audio", "elsewhere"}));
    EXPECT_EQ(setup.roles[1].talk, QStringList{"camera-3"});
    // An empty talk list must arrive still set, since unset means something different.
    ASSERT_TRUE(setup.roles[2].talk);
    EXPECT_TRUE(setup.roles[2].talk->isEmpty());
    // The setup's own atem and teams stand; the template's values do not replace or extend them.
    EXPECT_EQ(setup.atem, "10.0.0.9");
    EXPECT_EQ(setup.teams.size(), 1);
}

TEST(ShowConfigMerge, TwiceAddsPartiesAgainButNoRoles) {
    // The second merge renames a to a-2 and b to b-2, but role R already exists and is skipped, so
    // no role refers to the new parties.
    ShowConfig tmpl;
    tmpl.parties = {namedParty("a"), namedParty("b")};
    tmpl.roles = {role("R", {"a", "b"})};
    ShowConfig setup;
    setup.merge(tmpl);
    setup.merge(tmpl);
    QStringList ids;
    for (const auto& p : setup.parties) ids << p.id;
    EXPECT_EQ(ids, (QStringList{"a", "b", "a-2", "b-2"}));
    ASSERT_EQ(setup.roles.size(), 1);
    // The existing role must keep its first ids; renames apply to roles being added, not to those
    // already present.
    EXPECT_EQ(setup.roles[0].listen, (QStringList{"a", "b"}));
}

TEST(ShowConfigMerge, RoleNamesAddedByTheSameMergeCount) {
    // The setup starts empty, so the clash is between two template roles: names must be compared
    // with the roles added so far, not just with those present before the merge.
    ShowConfig tmpl;
    tmpl.roles = {role("Stage", {}), role("STAGE", {})};
    ShowConfig setup;
    setup.merge(tmpl);
    ASSERT_EQ(setup.roles.size(), 1);
    EXPECT_EQ(setup.roles[0].name, "Stage");
}

}  // namespace
}  // namespace talvane

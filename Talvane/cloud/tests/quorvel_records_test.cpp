/*
 * Checks the decoders that turn JSON from the Quorvel service and from local storage into typed
 * records. Each takes a QJsonValue and returns a result holding either the whole record or an
 * error text. The shared rules are that unknown members are ignored, an optional member may be
 * absent or null, and a missing or mistyped required member fails the record as a whole.
 */
#include "cloud/quorvel_records.hpp"
#include "records_printing.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace talvane::quorvel {
namespace {

// Only objects and arrays can be passed on this way. Text that doesn't parse comes back as an
// empty array, which the decoders here reject like any other non-object.
QJsonValue json(const char* text) {
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (document.isObject()) return document.object();
    return document.array();
}

TEST(QuorvelRecords, StateWithTeamsPositionsAndExtraMembers) {
    // t1 has no parentId and t3 has a null one; both decode to nullopt. The extra and color
    // members leave no trace, and the teams keep their order.
    const auto state = decodeTalvaneState(json(R"({
        "publicKey": "pk1", "extra": 1,
        "teams": [
          {"id": "t1", "name": "Audio", "positions": [{"id": "p1", "name": "A1", "color": "x"}]},
          {"id": "t2", "name": "Stage", "parentId": "t1", "positions": []},
          {"id": "t3", "name": "Lights", "parentId": null, "positions": []}
        ]})"));
    ASSERT_TRUE(state.ok()) << state.error().toStdString();
    const TalvaneState expected{"pk1",
                                {Team{"t1", "Audio", std::nullopt, {Position{"p1", "A1"}}},
                                 Team{"t2", "Stage", QString("t1"), {}},
                                 Team{"t3", "Lights", std::nullopt, {}}}};
    EXPECT_EQ(state.value(), expected);
}

TEST(QuorvelRecords, AMissingOrMistypedRequiredMemberFailsTheWholeRecordAndSaysWhere) {
    // The error names the path from result down to the bad member, with indexes from zero: a
    // numeric id in the first position of the first team gives result.teams[0].positions[0].id.
    // Optional parentId may be null but not a number.
    const struct {
        const char* name;
        const char* body;
        const char* mentions;
    } cases[] = {
        {"team without positions", R"({"publicKey":"k","teams":[{"id":"t","name":"T"}]})",
         "result.teams[0].positions"},
        {"positions null", R"({"publicKey":"k","teams":[{"id":"t","name":"T","positions":null}]})",
         "result.teams[0].positions"},
        {"position id a number",
         R"({"publicKey":"k","teams":[{"id":"t","name":"T","positions":[{"id":1,"name":"n"}]}]})",
         "result.teams[0].positions[0].id"},
        {"parentId a number", R"({"publicKey":"k","teams":[{"id":"t","name":"T","parentId":3,"positions":[]}]})",
         "result.teams[0].parentId"},
        {"no public key", R"({"teams":[]})", "result.publicKey"},
        {"teams not a list", R"({"publicKey":"k","teams":{}})", "result.teams"},
    };
    for (const auto& c : cases) {
        const auto state = decodeTalvaneState(json(c.body));
        ASSERT_FALSE(state.ok()) << c.name;
        // Only the path is looked for, so the wording around it can change freely.
        EXPECT_TRUE(state.error().contains(c.mentions)) << c.name << ": " << state.error().toStdString();
    }
    EXPECT_FALSE(decodeTalvaneState(json("[1]")).ok());
    EXPECT_FALSE(decodeTalvaneState(QJsonValue()).ok());
}

TEST(QuorvelRecords, RegisteredWithAndWithoutOrganization) {
    const auto full = decodeRegistered(json(R"({"server":{"id":"s1"},"organization":{"name":"Grace"},"publicKey":"k"})"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.value(), (Registered{{"s1"}, Registered::Organization{"Grace"}, "k"}));

    // An absent organization and a null one mean the same. An empty object doesn't: once present,
    // it needs its name, as the last check shows.
    for (const char* body : {R"({"server":{"id":"s1"},"publicKey":"k"})",
                             R"({"server":{"id":"s1"},"organization":null,"publicKey":"k"})"}) {
        const auto bare = decodeRegistered(json(body));
        ASSERT_TRUE(bare.ok()) << body;
        EXPECT_EQ(bare.value(), (Registered{{"s1"}, std::nullopt, "k"}));
    }
    EXPECT_FALSE(decodeRegistered(json(R"({"server":{},"publicKey":"k"})")).ok());
    EXPECT_FALSE(decodeRegistered(json(R"({"server":{"id":"s"},"organization":{},"publicKey":"k"})")).ok());
}

TEST(QuorvelRecords, BeatRelayIsOptionalButWholeWhenPresent) {
    EXPECT_EQ(decodeBeat(json(R"({"publicKey":"k"})")).value(), (Beat{"k", std::nullopt}));
    EXPECT_EQ(decodeBeat(json(R"({"publicKey":"k","relay":null})")).value(), (Beat{"k", std::nullopt}));
    EXPECT_EQ(decodeBeat(json(R"({"publicKey":"k","relay":{"url":"wss://r","token":"t"}})")).value(),
              (Beat{"k", RelayGrant{"wss://r", "t"}}));
    // A relay without its token isn't treated as no relay; it fails the whole beat, public key
    // included.
    EXPECT_FALSE(decodeBeat(json(R"({"publicKey":"k","relay":{"url":"wss://r"}})")).ok());
}

TEST(QuorvelRecords, LinkJsonRoundTripAndRequiredKeys) {
    const Link link{"s1", "Grace", "k"};
    // toJson and decodeLink must agree on their key names, since a stored link is written by one
    // and read by the other.
    const auto back = decodeLink(toJson(link));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), link);
    EXPECT_FALSE(decodeLink(json(R"({"serverId":"s1","publicKey":"k"})")).ok());
}

}  // namespace
}  // namespace talvane::quorvel

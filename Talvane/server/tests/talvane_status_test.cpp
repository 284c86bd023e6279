/*
 * Tests the decoding of the media server's status JSON: each test hands a document to
 * decodeTalvaneStatus and checks either the decoded value or the error text. The decoder returns
 * one or the other in a variant, and decode and errorOf each pick out one side of it. Apart from a
 * few documents written by hand, the input comes from the statusJson and stationJson fixtures, is
 * changed in one place and is turned into bytes again. The last test goes past decoding to the
 * values computed from the stations: crew, feeds and average latency.
 */
#include <gtest/gtest.h>

#include "server/talvane_status.hpp"
#include "server/status_fixtures.hpp"

namespace talvane {
namespace {

using testing::bytes;
using testing::stationJson;
using testing::statusJson;

// Drops the error text and keeps only success or failure; a test that needs the reason passes the
// same bytes to errorOf. The status is returned as a copy because the variant it sits in ends with
// this function.
std::optional<TalvaneStatus> decode(const QByteArray& json) {
    auto result = decodeTalvaneStatus(json);
    if (auto* s = std::get_if<TalvaneStatus>(&result)) return *s;
    return std::nullopt;
}

// An empty result means that the document decoded, so a comparison with a sentence also fails when
// nothing was refused.
QString errorOf(const QByteArray& json) {
    auto result = decodeTalvaneStatus(json);
    if (auto* e = std::get_if<StatusDecodeError>(&result)) return e->text;
    return {};
}

// The numbers sit at the top of their ranges: 18446744073709551615 is 2^64 - 1, which a double
// cannot hold exactly, so the test fails if such a value is rounded on its way through one.
// 4294967295 and 65535 are the largest 32-bit and 16-bit values. The key "foo" shows that unknown
// keys are passed over.
TEST(TalvaneStatusDecode, ReadsEveryFieldOfAFullDocument) {
    const QByteArray json = R"({
      "name": "Main Hall", "version": "2.1", "uptime_secs": 18446744073709551615,
      "addresses": ["10.0.0.5:7700", "192.168.1.2:7700"],
      "parties": [{"id": "stage", "name": "Stage", "color": "blue", "program": false}],
      "stations": [{"id": 4294967295, "name": "Ana", "role": "Camera", "feed": false,
                    "audio_connected": true, "talking": ["stage"], "listening": ["stage", "program"],
                    "report": {"rtt_ms": 12.5, "jitter_ms": 3, "route": "Wired"},
                    "connected_secs": 61, "camera": 65535, "remote": true, "local": false,
                    "guest": true, "photo": "https://example.invalid/a.png", "color": "teal"}],
      "calls_ringing": -1, "atem": "10.0.0.9", "tally_connected": true,
      "tally": [{"id": 3, "name": "Cam 3", "program": true, "preview": false}],
      "relay": "ready",
      "requests": [{"id": 18446744073709551615, "name": "Bo", "verified": false, "asked_secs": 4,
                    "photo": null, "color": "red"}],
      "foo": {"ignored": true}
    })";
    const auto status = decode(json);
    ASSERT_TRUE(status) << errorOf(json).toStdString();

    // `feed` is not set on the expected station, so its default has to equal the false in the
    // document.
    TalvaneStatus expected;
    expected.name = "Main Hall";
    expected.version = "2.1";
    expected.uptimeSecs = 18446744073709551615ull;
    expected.addresses = {"10.0.0.5:7700", "192.168.1.2:7700"};
    expected.parties = {{"stage", "Stage", "blue", false}};
    TalvaneStatus::Station ana;
    ana.id = 4294967295u;
    ana.name = "Ana";
    ana.role = "Camera";
    ana.audioConnected = true;
    ana.talking = {"stage"};
    ana.listening = {"stage", "program"};
    // The document writes jitter_ms as the whole number 3 beside the fractional 12.5, so both ways
    // of writing a number must be accepted.
    ana.report = TalvaneStatus::Report{12.5, 3, "Wired"};
    ana.connectedSecs = 61;
    ana.camera = 65535;
    ana.remote = true;
    ana.local = false;
    ana.guest = true;
    ana.photo = "https://example.invalid/a.png";
    ana.color = "teal";
    expected.stations = {ana};
    expected.callsRinging = -1;
    expected.atem = "10.0.0.9";
    expected.tallyConnected = true;
    expected.tally = {{3, "Cam 3", true, false}};
    expected.relay = "ready";
    expected.requests = std::vector<TalvaneStatus::JoinRequest>{
        {18446744073709551615ull, "Bo", false, 4, std::nullopt, "red"}};
    // Compares the whole value, so a field that is misread or left unread shows up here without a
    // check of its own.
    EXPECT_EQ(*status, expected);
}

// One change to an otherwise valid document, and whether it still decodes.
struct ChangeCase {
    // Printed when the case fails, since one loop runs the whole table and the line number alone
    // would not tell the cases apart.
    const char* name;
    std::function<void(QJsonObject&)> change;
    bool decodes;
};

// Qt hands out the array and the station as copies, so the edited station goes back into the array
// and the array back into the document; without both steps the change would be lost. The document
// needs at least one station.
void removeStationKey(QJsonObject& o, const char* key) {
    QJsonArray stations = o["stations"].toArray();
    QJsonObject s = stations[0].toObject();
    s.remove(key);
    stations[0] = s;
    o["stations"] = stations;
}

// Writes back through the same copies as removeStationKey. A key the station does not have yet is
// added, which is how "report" gets in.
void setStationKey(QJsonObject& o, const char* key, QJsonValue value) {
    QJsonArray stations = o["stations"].toArray();
    QJsonObject s = stations[0].toObject();
    s[key] = value;
    stations[0] = s;
    o["stations"] = stations;
}

TEST(TalvaneStatusDecode, RequiredKeysTypesAndRanges) {
    // A null counts as missing: it is refused for a required key such as "name" and accepted for
    // an optional one such as "requests". 4294967296 and 65536 are each one above the values the
    // full document gets accepted, so the two tests together pin the upper bounds of the station
    // id and the camera.
    const std::vector<ChangeCase> cases = {
        {"unchanged", [](QJsonObject&) {}, true},
        {"tally missing", [](QJsonObject& o) { o.remove("tally"); }, false},
        {"name missing", [](QJsonObject& o) { o.remove("name"); }, false},
        {"name null", [](QJsonObject& o) { o["name"] = QJsonValue::Null; }, false},
        {"requests null", [](QJsonObject& o) { o["requests"] = QJsonValue::Null; }, true},
        {"relay null", [](QJsonObject& o) { o["relay"] = QJsonValue::Null; }, true},
        {"extra key", [](QJsonObject& o) { o["foo"] = 1; }, true},
        {"uptime negative", [](QJsonObject& o) { o["uptime_secs"] = -1; }, false},
        {"uptime fractional", [](QJsonObject& o) { o["uptime_secs"] = 1.5; }, false},
        {"uptime as text", [](QJsonObject& o) { o["uptime_secs"] = "10"; }, false},
        {"uptime whole float", [](QJsonObject& o) { o["uptime_secs"] = 10.0; }, true},
        {"calls ringing negative", [](QJsonObject& o) { o["calls_ringing"] = -3; }, true},
        {"tally connected as number", [](QJsonObject& o) { o["tally_connected"] = 1; }, false},
        {"addresses holding a number", [](QJsonObject& o) { o["addresses"] = QJsonArray{1}; }, false},
        {"parties not a list", [](QJsonObject& o) { o["parties"] = QJsonObject{}; }, false},
        {"station id too large", [](QJsonObject& o) { setStationKey(o, "id", 4294967296.0); }, false},
        {"camera too large", [](QJsonObject& o) { setStationKey(o, "camera", 65536); }, false},
        {"camera absent", [](QJsonObject& o) { removeStationKey(o, "camera"); }, true},
        {"station without feed", [](QJsonObject& o) { removeStationKey(o, "feed"); }, false},
        {"report without route",
         [](QJsonObject& o) { setStationKey(o, "report", QJsonObject{{"rtt_ms", 1}, {"jitter_ms", 1}}); },
         false},
        {"report null", [](QJsonObject& o) { setStationKey(o, "report", QJsonValue::Null); }, true},
        {"local as text", [](QJsonObject& o) { setStationKey(o, "local", "yes"); }, false},
        {"camel-case key", [](QJsonObject& o) {
             // The value is read before its key is removed. The document still decodes with only
             // "uptimeSecs" left, so the decoder has to take that spelling in place of the
             // required "uptime_secs".
             const QJsonValue uptime = o.value("uptime_secs");
             o.insert("uptimeSecs", uptime);
             o.remove("uptime_secs");
         }, true},
    };
    for (const ChangeCase& c : cases) {
        // Built anew for each case, so no change carries over to the next. The one station is
        // there for the cases that edit stations[0].
        QJsonObject o = statusJson(10, std::nullopt, QJsonArray{stationJson(1, "Ana")});
        c.change(o);
        // EXPECT rather than ASSERT lets the remaining cases run after one has failed.
        EXPECT_EQ(decode(bytes(o)).has_value(), c.decodes) << c.name;
    }
}

TEST(TalvaneStatusDecode, AbsentOptionalsStayAbsent) {
    const auto status = decode(bytes(statusJson()));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->requests);
    EXPECT_FALSE(status->relay);
    EXPECT_FALSE(status->atem);
    // Empty lists satisfy the required keys, and a null "requests" must come out as absent, not as
    // an empty list of requests.
    const auto withNull = decode(R"({"name":"a","version":"b","uptime_secs":1,"addresses":[],"parties":[],
        "stations":[],"calls_ringing":0,"tally_connected":false,"tally":[],"requests":null})");
    ASSERT_TRUE(withNull);
    EXPECT_FALSE(withNull->requests);
}

// The roles the server runs, in the show file's terms: absent lists and flags stay absent, and an
// empty talk list (listen only) is not an absent one (any party).
TEST(TalvaneStatusDecode, RolesAsTheServerRunsThem) {
    QJsonObject o = statusJson();
    EXPECT_FALSE(decode(bytes(o))->roles);
    o["roles"] = QJsonArray{
        QJsonObject{{"name", "Director"},
                    {"listen", QJsonArray{"a", "b"}},
                    {"positions", QJsonArray{}},
                    {"manages", true},
                    {"groups", QJsonArray{"Stage"}}},
        QJsonObject{{"name", "Crew"}, {"talk", QJsonArray{}}, {"positions", QJsonArray{"p1"}}},
    };
    const auto status = decode(bytes(o));
    ASSERT_TRUE(status && status->roles);
    // Director has no "talk" key and Crew has an empty one, so the expected values are nullopt and
    // an empty QStringList, which do not compare equal. Crew's missing "listen" becomes an empty
    // list, while its missing "groups" and "manages" stay nullopt.
    const std::vector<TalvaneStatus::Role> expected = {
        {"Director", {"a", "b"}, std::nullopt, QStringList{"Stage"}, {}, true},
        {"Crew", {}, QStringList{}, std::nullopt, {"p1"}, std::nullopt},
    };
    EXPECT_EQ(*status->roles, expected);

    // Each refused document holds a single role, so the index in the error text is 0.
    o["roles"] = QJsonArray{QJsonObject{{"listen", QJsonArray{}}}};
    EXPECT_EQ(errorOf(bytes(o)), "status.roles[0]: \"name\" is missing");
    o["roles"] = QJsonArray{QJsonObject{{"name", "Crew"}, {"talk", "a"}}};
    EXPECT_EQ(errorOf(bytes(o)), "status.roles[0]: \"talk\" is not a list");
    o["roles"] = QJsonValue::Null;
    EXPECT_FALSE(decode(bytes(o))->roles);
}

// The text gives the path to the object and then the key, as in status.stations[0] and "feed".
// Whole sentences are compared, so a change of wording in the decoder has to be made here too.
TEST(TalvaneStatusDecode, ErrorsNameTheKey) {
    EXPECT_EQ(errorOf("not json"), "status: not JSON");
    // An empty list is valid JSON, so it passes the parse and is refused for its type, with
    // another sentence than text that does not parse.
    EXPECT_EQ(errorOf("[]"), "status is not an object");
    QJsonObject o = statusJson();
    o.remove("tally");
    EXPECT_EQ(errorOf(bytes(o)), "status: \"tally\" is missing");
    // Starts from a fresh document, because the one above has lost "tally" and could be refused
    // for that first.
    o = statusJson(10, std::nullopt, QJsonArray{stationJson(1, "Ana")});
    setStationKey(o, "feed", "no");
    EXPECT_EQ(errorOf(bytes(o)), "status.stations[0]: \"feed\" is not true or false");
}

TEST(TalvaneStatusDecode, DeepNestingIsRefusedEvenWhereNoFieldIsRead) {
    QByteArray document = bytes(statusJson());
    // Takes off the last byte, which has to be the closing brace, so that one more key can be
    // spliced in before the object is closed again.
    document.chop(1);
    // The brackets balance, so depth is all that is wrong here. An unknown key is otherwise
    // ignored, as "foo" is above, so the depth has to be checked apart from the reading of fields.
    document += ",\"extra\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    EXPECT_EQ(errorOf(document), "status: nested too deeply");
}

TEST(TalvaneStatusDecode, TextsAreCutToABoundedLength) {
    const QString name(20000, QChar('n'));
    QJsonObject o = statusJson(10, std::nullopt, QJsonArray{stationJson(1, name)});
    // U+00E9 is one QString unit but two bytes in UTF-8; expecting kLongestStatusText of them
    // shows that the limit counts units, not bytes.
    o["version"] = QString(3000, QChar(0x00E9));
    const auto status = decode(bytes(o));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->stations.at(0).name, name.left(kLongestStatusText));
    EXPECT_EQ(status->version, QString(kLongestStatusText, QChar(0x00E9)));
    // A character outside the first plane is never cut in half.
    o["version"] = QString("a") + QString::fromUcs4(U"\U0001F3A4").repeated(600);
    const auto emoji = decode(bytes(o));
    ASSERT_TRUE(emoji);
    // The "a" takes one unit and each symbol two, so an even limit falls between the halves of a
    // pair and the cut has to step back by one. The text has 1 + 2 * 600 = 1201 units, so the
    // limit must stay below that for this check to mean anything.
    EXPECT_EQ(emoji->version.size(), kLongestStatusText - 1);
    EXPECT_FALSE(emoji->version.back().isHighSurrogate());
}

TEST(TalvaneStatusDerived, CrewFeedsAndAverageLatency) {
    // Each pair is round trip time, then jitter. The feed's numbers are large on purpose: counting
    // it would give (30 + 10 + 600) / 3, about 213, and dividing by all three crew members would
    // give about 13, so either slip is plain to see.
    QJsonArray stations{stationJson(1, "Ana", false, std::pair{40.0, 10.0}),
                        stationJson(2, "Program feed", true, std::pair{400.0, 400.0}),
                        stationJson(3, "Bo", false, std::pair{20.0, 0.0}),
                        stationJson(4, "Cy")};
    const auto status = decode(bytes(statusJson(10, std::nullopt, stations)));
    ASSERT_TRUE(status);
    ASSERT_EQ(status->crew().size(), 3u);
    // Bo is third in the document and second in the crew: feeds are left out and the order is
    // kept.
    EXPECT_EQ(status->crew()[1].name, "Bo");
    ASSERT_EQ(status->feedStations().size(), 1u);
    EXPECT_EQ(status->feedStations()[0].id, 2u);
    // (40/2 + 10 + 20/2 + 0) / 2; the feed and the station without a report do not count.
    EXPECT_EQ(status->averageLatency(), std::optional<double>(20.0));

    // With no report at all there is nothing to divide by, and the result must be empty rather
    // than zero.
    const auto none = decode(bytes(statusJson(10, std::nullopt, QJsonArray{stationJson(4, "Cy")})));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->averageLatency());
}

}  // namespace
}  // namespace talvane

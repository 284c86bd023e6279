// The messages the media server sends to a station.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "proto/server_msg.hpp"
#include "reading_checks.hpp"

namespace {

using proto::CallEndReason;
using proto::DenyReason;
using proto::JoinRequest;
using proto::Party;
using proto::RolePreset;
using proto::ServerMsg;
using proto::SignalKind;
using proto::StationInfo;
using proto::TallySource;

// The tail of the message for an unknown tag, which TagMayStandAnywhereButMustBeKnownExactly
// compares as a whole. The order and the backticks count, so a tag that is added, renamed or moved
// has to change here too.
constexpr const char* kServerTags =
    "one of `welcome`, `answer`, `roster`, `parties`, `cue`, `tally`, `slot`, `pong`, `error`, "
    "`denied`, `waiting`, `moved`, `requests`, `signal`, `call_started`, `call_ended`, "
    "`private_line`, `private_line_closed`, `text`";

using proto_test::error_message;
using proto_test::ErrorCase;

// Each case pairs an input text with the message its reading must give, written without a line and
// column. The wrapper fixes the message type, so the tables below need not name it.
void expect_errors(const std::vector<ErrorCase>& cases) {
    proto_test::expect_errors<ServerMsg>(cases);
}

// The call has to be qualified, because the plain name inside this body means this function
// itself. Taking a ServerMsg lets callers pass a single kind such as ServerMsg::Pong{5}, which
// converts on the way in.
void expect_reads(const std::string& text, const ServerMsg& expected) {
    proto_test::expect_reads<ServerMsg>(text, expected);
}

// Sets just the three keys a party must have when it is read. The program flag and the group keep
// their defaults, so such a party is written with "program":false and without a group key.
Party party(std::string id, std::string name, std::string color) {
    Party p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.color = std::move(color);
    return p;
}

// Leaves talk unset, which shows up in the written form as "talk":null and not as a missing key.
RolePreset preset(std::string name, std::vector<std::string> listen) {
    RolePreset p;
    p.name = std::move(name);
    p.listen = std::move(listen);
    return p;
}

// Sets the station id alone and leaves the other seven fields at their defaults. The tests use it
// as the expected result when optional keys are missing, so it must not fill in anything more.
ServerMsg::Welcome welcome(proto::StationId id) {
    ServerMsg::Welcome w;
    w.station_id = id;
    return w;
}

// Parties and roles stay empty and can_manage stays false, which matches a text that gives nothing
// beyond role, by and an empty party list.
ServerMsg::Moved moved(std::string role, std::string by) {
    ServerMsg::Moved m;
    m.role = std::move(role);
    m.by = std::move(by);
    return m;
}

// The sender is fixed as station 3, "Camera 2", with the role "Camera". The braces fill the fields
// by position, and the name and the role are both strings, so swapping the two would still
// compile.
ServerMsg::Signal signal_msg(std::uint64_t id, SignalKind kind, std::optional<std::string> party) {
    return ServerMsg::Signal{id, kind, 3, "Camera 2", "Camera", std::move(party)};
}

// Filled by position like signal_msg: sender id, sender name, sender role, party, text. No party
// means null in the written form.
ServerMsg::Text text_msg(std::optional<std::string> party, std::string body) {
    return ServerMsg::Text{3, "A", "crew", std::move(party), std::move(body)};
}

// The object text serves as expected output and as input. It must be an object with at least one
// entry, because EveryKindSkipsKeysItDoesNotHave cuts off its opening brace and puts other entries
// in front of the rest.
struct KindCase {
    ServerMsg msg;
    std::string object;  // the written form
};

// The table shared by the tests that go through every kind. A new kind or optional field needs a
// case here, otherwise neither its written form nor its skipping of unknown keys is covered by
// those loops.
const std::vector<KindCase>& every_kind() {
    // The lambda runs once, on the first call, and the vector then lives until the program ends,
    // so the returned reference stays valid. A function body is needed because some messages are
    // built field by field before they are added.
    static const std::vector<KindCase> cases = [] {
        std::vector<KindCase> v;
        // The sparse form: role, session and a false can_manage are left out, while the empty
        // lists and the two other flags are still written.
        v.push_back({welcome(3),
                     R"({"type":"welcome","station_id":3,"parties":[],"roles":[],"resumed":false,)"
                     R"("media_kept":false})"});
        {
            // The same kind with every field set, so that all eight keys appear and their order is
            // fixed. The id 4294967295 is the largest 32-bit value and must not turn negative or
            // be cut.
            ServerMsg::Welcome w = welcome(4294967295u);
            w.parties = {party("stage", "Stage", "blue")};
            w.roles = {preset("Camera", {"stage"})};
            w.role = "Camera";
            w.session = "s-1";
            w.resumed = true;
            w.media_kept = true;
            w.can_manage = true;
            v.push_back(
                {w, R"({"type":"welcome","station_id":4294967295,)"
                    R"("parties":[{"id":"stage","name":"Stage","color":"blue","program":false}],)"
                    R"("roles":[{"name":"Camera","listen":["stage"],"talk":null}],)"
                    R"("role":"Camera","session":"s-1","resumed":true,"media_kept":true,)"
                    R"("can_manage":true})"});
        }
        // The message holds a real carriage return and line feed, while the raw literal holds
        // backslash sequences. The case therefore fails if the writer copies control characters
        // without escaping them.
        v.push_back({ServerMsg::Answer{"v=0\r\n"}, R"({"type":"answer","sdp":"v=0\r\n"})"});
        v.push_back({ServerMsg::Roster{}, R"({"type":"roster","stations":[]})"});
        {
            StationInfo s;
            s.id = 1;
            s.name = "A";
            s.role = "crew";
            s.talking = {"stage"};
            s.camera = 2;
            // The photo is nested under face in the struct but written as a key of the station
            // itself, with no "face" object around it. The same holds for the color of a join
            // request further down.
            s.face.photo = "https://example.org/a.jpg";
            v.push_back({ServerMsg::Roster{{s}},
                         R"({"type":"roster","stations":[{"id":1,"name":"A","role":"crew",)"
                         R"("talking":["stage"],"feed":false,"camera":2,)"
                         R"("photo":"https://example.org/a.jpg"}]})"});
        }
        // An unset can_manage leaves the key out. In this kind false is a value of its own and is
        // written, as the next case shows, whereas welcome and moved drop a false one.
        v.push_back({ServerMsg::Parties{{}, {}, std::nullopt},
                     R"({"type":"parties","parties":[],"roles":[]})"});
        v.push_back({ServerMsg::Parties{{party("a", "A", "red")}, {}, false},
                     R"({"type":"parties","parties":[{"id":"a","name":"A","color":"red",)"
                     R"("program":false}],"roles":[],"can_manage":false})"});
        v.push_back({ServerMsg::Parties{{}, {}, true},
                     R"({"type":"parties","parties":[],"roles":[],"can_manage":true})"});
        v.push_back(
            {ServerMsg::Cue{3, "Camera 2", "stage", proto::Cue::Ready},
             R"({"type":"cue","from":3,"from_name":"Camera 2","party":"stage","cue":"ready"})"});
        v.push_back(
            {ServerMsg::Tally{false, {}}, R"({"type":"tally","connected":false,"sources":[]})"});
        // The two sources have opposite flags, so a mix-up of program and preview in the writer or
        // the reader shows. Both flags are written even when false.
        v.push_back({ServerMsg::Tally{true,
                                      {TallySource{1, "Cam 1", true, false},
                                       TallySource{2, "Cam 2", false, true}}},
                     R"({"type":"tally","connected":true,"sources":[{"id":1,"name":"Cam 1",)"
                     R"("program":true,"preview":false},{"id":2,"name":"Cam 2","program":false,)"
                     R"("preview":true}]})"});
        // A slot without a station is written with "station":null. The key is kept, unlike the
        // unset role of a welcome or the unset reason of a denial.
        v.push_back({ServerMsg::Slot{2, std::nullopt, {}},
                     R"({"type":"slot","slot":2,"station":null,"parties":[]})"});
        // 255 is the largest slot number the 8-bit field takes; 256 is refused in the slot tests
        // below.
        v.push_back({ServerMsg::Slot{255, 7, {"stage", "crew"}},
                     R"({"type":"slot","slot":255,"station":7,"parties":["stage","crew"]})"});
        // The largest unsigned 64-bit value. A double holds whole numbers exactly just up to 2^53,
        // so passing the number through floating point on either side would change its digits.
        v.push_back({ServerMsg::Pong{std::numeric_limits<std::uint64_t>::max()},
                     R"({"type":"pong","t":18446744073709551615})"});
        v.push_back({ServerMsg::Error{"no such station"},
                     R"({"type":"error","message":"no such station"})"});
        // Without a reason the key is missing from the text, not null.
        v.push_back({ServerMsg::Denied{"sign in first", std::nullopt},
                     R"({"type":"denied","message":"sign in first"})"});
        v.push_back({ServerMsg::Denied{"bye", DenyReason::Removed},
                     R"({"type":"denied","message":"bye","reason":"removed"})"});
        // An empty message is still written as "", because message is a required key when the text
        // is read.
        v.push_back({ServerMsg::Denied{"", DenyReason::SignIn},
                     R"({"type":"denied","message":"","reason":"sign_in"})"});
        v.push_back({ServerMsg::Waiting{7}, R"({"type":"waiting","request":7})"});
        v.push_back({moved("Camera", "Dir"),
                     R"({"type":"moved","role":"Camera","by":"Dir","parties":[],"roles":[]})"});
        {
            // The counterpart of the short case above: can_manage appears in the text once it is
            // true.
            ServerMsg::Moved m = moved("Director", "Dir");
            m.parties = {party("stage", "Stage", "blue")};
            m.can_manage = true;
            v.push_back({m,
                         R"({"type":"moved","role":"Director","by":"Dir","parties":[{"id":"stage",)"
                         R"("name":"Stage","color":"blue","program":false}],"roles":[],)"
                         R"("can_manage":true})"});
        }
        {
            // The first request shows which keys are written regardless of value: verified stands
            // there as false, while the missing role and color leave no trace.
            JoinRequest plain;
            plain.id = 1;
            plain.name = "Ann";
            plain.asked_secs = 3;
            // The age is not set here and comes out as "asked_secs":0, so zero is written and not
            // treated as absent. The role and the color follow it in the text.
            JoinRequest full;
            full.id = 2;
            full.name = "Bo";
            full.verified = true;
            full.role = "crew";
            full.face.color = "#010203";
            v.push_back({ServerMsg::Requests{{plain, full}},
                         R"({"type":"requests","requests":[{"id":1,"name":"Ann","verified":false,)"
                         R"("asked_secs":3},{"id":2,"name":"Bo","verified":true,"asked_secs":0,)"
                         R"("role":"crew","color":"#010203"}]})"});
        }
        // A signal without a party still has the key, with null as its value. The array form
        // depends on that place being filled too.
        v.push_back({signal_msg(41, SignalKind::Call, std::nullopt),
                     R"({"type":"signal","id":41,"kind":"call","from":3,"from_name":"Camera 2",)"
                     R"("from_role":"Camera","party":null})"});
        v.push_back({signal_msg(42, SignalKind::Ping, "stage"),
                     R"({"type":"signal","id":42,"kind":"ping","from":3,"from_name":"Camera 2",)"
                     R"("from_role":"Camera","party":"stage"})"});
        v.push_back({ServerMsg::CallStarted{7, "Camera 2"},
                     R"({"type":"call_started","id":7,"to_name":"Camera 2"})"});
        // The reason is an object with a "type" tag of its own inside the tagged message. Answered
        // carries an id and a name, Declined just a name, and the three reasons after them nothing
        // but the tag.
        v.push_back(
            {ServerMsg::CallEnded{7, CallEndReason::Answered{4, "B"}},
             R"({"type":"call_ended","id":7,"reason":{"type":"answered","by":4,"by_name":"B"}})"});
        v.push_back({ServerMsg::CallEnded{8, CallEndReason::Declined{"B"}},
                     R"({"type":"call_ended","id":8,"reason":{"type":"declined","by_name":"B"}})"});
        v.push_back({ServerMsg::CallEnded{9, CallEndReason::Cancelled{}},
                     R"({"type":"call_ended","id":9,"reason":{"type":"cancelled"}})"});
        v.push_back({ServerMsg::CallEnded{10, CallEndReason::NoAnswer{}},
                     R"({"type":"call_ended","id":10,"reason":{"type":"no_answer"}})"});
        v.push_back({ServerMsg::CallEnded{11, CallEndReason::Unavailable{}},
                     R"({"type":"call_ended","id":11,"reason":{"type":"unavailable"}})"});
        {
            // The group is set after the helper has built the party, and the key then follows
            // "program" in the text. The other parties in this table have no group and no such
            // key.
            Party line = party("pl-1", "A / B", "gray");
            line.group = "Private";
            v.push_back({ServerMsg::PrivateLine{line, 4, "B"},
                         R"({"type":"private_line","party":{"id":"pl-1","name":"A / B",)"
                         R"("color":"gray","program":false,"group":"Private"},"with":4,)"
                         R"("with_name":"B"})"});
        }
        v.push_back({ServerMsg::PrivateLineClosed{"pl-1"},
                     R"({"type":"private_line_closed","party":"pl-1"})"});
        v.push_back({text_msg(std::nullopt, "hi"),
                     R"({"type":"text","from":3,"from_name":"A","from_role":"crew","party":null,)"
                     R"("text":"hi"})"});
        // The line break is one character in the message and the two characters \n in the text, so
        // a text with several lines still gives JSON on a single line.
        v.push_back({text_msg("crew", "line1\nline2"),
                     R"({"type":"text","from":3,"from_name":"A","from_role":"crew","party":"crew",)"
                     R"("text":"line1\nline2"})"});
        return v;
    }();
    return cases;
}

// One string is used in both directions. Comparing the writer with it as well catches a key that
// writer and reader both misname in the same way, which a plain round trip would miss.
TEST(ServerMsgKinds, EveryKindIsWrittenCompactInDeclarationOrderAndReadsBack) {
    for (const auto& c : every_kind()) {
        // All cases fail on the same source line, so the trace is what tells which one it was.
        SCOPED_TRACE(c.object);
        // Compared as text, so the order of the keys, the absence of spaces and the choice between
        // null and a missing key all count.
        EXPECT_EQ(c.msg.to_json(), c.object);
        expect_reads(c.object, c.msg);
    }
}

TEST(ServerMsgKinds, EveryKindSkipsKeysItDoesNotHave) {
    for (const auto& c : every_kind()) {
        // The strange entries come before the tag, so the reader must pass over them without
        // knowing the kind yet. The value of "zz" has a "type" of its own that must not be taken
        // for the tag, and "Type" differs from the tag in its capital letter. Dropping the first
        // character of the object lets its entries follow the comma.
        std::string text = R"({"zz":{"type":"pong","t":[1,{}]},"Type":null,)" + c.object.substr(1);
        // Goes in just before the closing brace. The second "zz" shows that a repeated unknown key
        // is no error, although a repeated known one is. "color" is a key of parties inside some
        // messages but means nothing at this level.
        text.insert(text.size() - 1, R"(,"zz":[],"color":"#fff")");
        expect_reads(text, c.msg);
    }
}

TEST(ServerMsgKinds, TagMayStandAnywhereButMustBeKnownExactly) {
    // With the tag last, the fields have to be held back until the kind is known.
    expect_reads(R"({"station_id":3,"parties":[],"type":"welcome"})", welcome(3));
    // Near misses: wrong case, a signal kind, a tag used on the trunk, and camel case in place of
    // the underscore.
    for (const char* tag : {"Welcome", "WELCOME", "ping", "udp_ready", "callStarted"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(error_message(ServerMsg::from_json(std::string(R"({"type":")") + tag + "\"}")),
                  std::string("unknown variant `") + tag + "`, expected " + kServerTags);
    }
    // A repeated tag fails even when both values agree. An empty array counts as a missing tag,
    // not as a wrong length, and a bare string is refused although it names a kind.
    expect_errors({
        {R"({"type":"pong","t":1,"type":"pong"})", "duplicate field `type`"},
        {R"({"t":1})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"("pong")", R"(invalid type: string "pong", expected internally tagged enum ServerMsg)"},
        {R"({"type":7,"t":1})", "invalid type: integer `7`, expected variant identifier"},
    });
}

TEST(ServerMsgKinds, OneMessagePerText) {
    expect_reads("{\"type\":\"pong\",\"t\":5}\n", ServerMsg::Pong{5});
    // White space, line ends included, may stand on both sides of the message.
    expect_reads("\r\n\t {\"type\":\"pong\",\"t\":5}\r\n", ServerMsg::Pong{5});
    // A line break between two messages does not help: the reader takes one message and refuses
    // the rest. A caller with several messages in one buffer has to split them first.
    expect_errors({
        {R"({"type":"pong","t":5}{"type":"pong","t":6})", "trailing characters"},
        {"{\"type\":\"pong\",\"t\":5}\n{\"type\":\"pong\",\"t\":6}", "trailing characters"},
    });
}

// --- welcome, parties, moved -------------------------------------------------------

TEST(ServerMsgWelcome, MissingOptionalKeysTakeTheirValues) {
    // The shortest object that reads as a welcome: the id and the party list are the required
    // keys.
    auto r = ServerMsg::from_json(R"({"type":"welcome","station_id":3,"parties":[]})");
    // ASSERT ends the test here, because the next line looks inside the result, which holds no
    // message after a failure. The pointer check further down protects the field checks in the
    // same way.
    ASSERT_TRUE(r) << r.error().what();
    const auto* w = r->get_if<ServerMsg::Welcome>();
    ASSERT_NE(w, nullptr);
    // The fields are checked one by one, because a comparison with welcome(3) would pass with any
    // defaults as long as the reader and the struct shared them.
    EXPECT_EQ(w->station_id, 3u);
    EXPECT_TRUE(w->roles.empty());
    EXPECT_FALSE(w->role.has_value());
    EXPECT_FALSE(w->session.has_value());
    EXPECT_FALSE(w->resumed);
    EXPECT_FALSE(w->media_kept);
    EXPECT_FALSE(w->can_manage);

    // For role and session null means the same as a missing key. The error cases below show that
    // the lists and the flags do not accept it.
    expect_reads(R"({"type":"welcome","station_id":3,"parties":[],"role":null,"session":null})",
                 welcome(3));
    // The array form puts the tag first and the fields after it in the order they are written. It
    // may stop as soon as the remaining fields all have defaults, here after the second of eight.
    expect_reads(R"(["welcome",3,[]])", welcome(3));
    expect_reads(R"(["welcome",3,[],[],null,null,false,false,false])", welcome(3));
}

// A default covers a missing key, not a null one, so "roles":null and "resumed":null fail on their
// type. With both required keys missing, the one declared first is reported. Array lengths leave
// out the tag: ["welcome",3] has length 1, and nine values after the tag are one too many.
TEST(ServerMsgWelcome, ReadingErrors) {
    expect_errors({
        {R"({"type":"welcome","station_id":3})", "missing field `parties`"},
        {R"({"type":"welcome"})", "missing field `station_id`"},
        {R"({"type":"welcome","station_id":3,"parties":[],"roles":null})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"welcome","station_id":3,"parties":[],"resumed":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"type":"welcome","station_id":3,"parties":[],"can_manage":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"type":"welcome","station_id":3,"parties":null})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"welcome","station_id":3,"parties":{}})",
         "invalid type: map, expected a sequence"},
        {R"(["welcome",3])",
         "invalid length 1, expected struct variant ServerMsg::Welcome with 8 elements"},
        {R"(["welcome",3,[],[],null,null,false,false,false,1])",
         "invalid length 9, expected 8 elements in sequence"},
    });
}

TEST(ServerMsgParties, CanManageHasThreeStates) {
    // Unset stands apart from false, so a reader of the message can tell "not mentioned" from "no
    // longer allowed".
    const ServerMsg unchanged = ServerMsg::Parties{{}, {}, std::nullopt};
    expect_reads(R"({"type":"parties","parties":[]})", unchanged);
    // Null is accepted here and gives the unset state, unlike in welcome and moved, where
    // can_manage is a plain flag and null is a type error.
    expect_reads(R"({"type":"parties","parties":[],"can_manage":null})", unchanged);
    expect_reads(R"(["parties",[]])", unchanged);
    expect_reads(R"(["parties",[],[],null])", unchanged);
    expect_reads(R"({"type":"parties","parties":[],"can_manage":false})",
                 ServerMsg::Parties{{}, {}, false});
    expect_reads(R"(["parties",[],[],true])", ServerMsg::Parties{{}, {}, true});
    // Too few elements are reported with the name of the kind and its full field count, too many
    // just with the count. The required number is smaller than the count named: one list is
    // enough, yet the message says 3.
    expect_errors({
        {R"({"type":"parties","roles":[]})", "missing field `parties`"},
        {R"({"type":"parties","parties":[],"can_manage":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"(["parties"])",
         "invalid length 0, expected struct variant ServerMsg::Parties with 3 elements"},
        {R"(["parties",[],[],null,1])", "invalid length 4, expected 3 elements in sequence"},
    });
}

TEST(ServerMsgMoved, ByIsRequiredAndCanManageDefaultsToFalse) {
    expect_reads(R"({"type":"moved","role":"Camera","by":"Dir","parties":[]})",
                 moved("Camera", "Dir"));
    // Stops after the third field; the roles become empty and can_manage false. One element less
    // would leave out the required parties, which is the last error case below.
    expect_reads(R"(["moved","Camera","Dir",[]])", moved("Camera", "Dir"));
    expect_errors({
        {R"({"type":"moved","role":"Camera","parties":[]})", "missing field `by`"},
        {R"({"type":"moved","role":"Camera","by":"Dir"})", "missing field `parties`"},
        {R"({"type":"moved","role":"Camera","by":"Dir","parties":[],"can_manage":null})",
         "invalid type: unit value, expected a boolean"},
        {R"(["moved","Camera","Dir"])",
         "invalid length 2, expected struct variant ServerMsg::Moved with 5 elements"},
    });
}

// --- slot, pong, denied ------------------------------------------------------------

TEST(ServerMsgSlot, StationIsOptionalButMustStandInTheArray) {
    // The object form may leave the station out, and the result equals the one with null.
    expect_reads(R"({"type":"slot","slot":1,"parties":[]})", ServerMsg::Slot{1, std::nullopt, {}});
    // In the array null has to hold the place, since the parties come after it and are found by
    // position.
    expect_reads(R"(["slot",1,null,[]])", ServerMsg::Slot{1, std::nullopt, {}});
    expect_reads(R"(["slot",0,4294967295,["a"]])", ServerMsg::Slot{0, 4294967295u, {"a"}});
    // A number outside the range is an invalid value, not a wrong type: 256 and -1 for the 8-bit
    // slot, 4294967296 for the 32-bit station. The array ["slot",1,null] still fails, because the
    // parties have no default.
    expect_errors({
        {R"({"type":"slot","slot":256,"parties":[]})", "invalid value: integer `256`, expected u8"},
        {R"({"type":"slot","slot":-1,"parties":[]})", "invalid value: integer `-1`, expected u8"},
        {R"({"type":"slot","slot":1,"station":4294967296,"parties":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"slot","slot":1})", "missing field `parties`"},
        {R"({"type":"slot","parties":[]})", "missing field `slot`"},
        {R"(["slot",1])",
         "invalid length 1, expected struct variant ServerMsg::Slot with 3 elements"},
        {R"(["slot",1,null])",
         "invalid length 2, expected struct variant ServerMsg::Slot with 3 elements"},
        {R"(["slot",1,null,[],null])", "invalid length 4, expected 3 elements in sequence"},
    });
}

TEST(ServerMsgPong, CarriesTheFull64BitValue) {
    expect_reads(R"(["pong",5])", ServerMsg::Pong{5});
    // 1.0 is refused although it is a whole number: the decimal point alone makes it a floating
    // point value, and no conversion takes place.
    expect_errors({
        {R"({"type":"pong","t":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"type":"pong"})", "missing field `t`"},
        {R"(["pong",5,6])", "invalid length 2, expected 1 element in sequence"},
        {R"(["pong"])", "invalid length 0, expected struct variant ServerMsg::Pong with 1 element"},
    });
}

TEST(ServerMsgDenied, ReasonIsOptionalButMustBeKnown) {
    expect_reads(R"({"type":"denied","message":"no"})", ServerMsg::Denied{"no", std::nullopt});
    expect_reads(R"({"type":"denied","message":"no","reason":null})",
                 ServerMsg::Denied{"no", std::nullopt});
    expect_reads(R"(["denied","no"])", ServerMsg::Denied{"no", std::nullopt});
    // The reason may also be an object whose single key is the name, here with an empty object as
    // its content. It stands before the message to show that the order does not matter.
    expect_reads(R"({"type":"denied","reason":{"no_answer":{}},"message":"no"})",
                 ServerMsg::Denied{"no", DenyReason::NoAnswer});
    expect_reads(R"(["denied","no","declined"])", ServerMsg::Denied{"no", DenyReason::Declined});
    // An unknown reason fails the whole message and is not treated as absent, so a station that
    // reads with an older list of reasons cannot read a denial with a new one. The names are
    // matched with their case.
    expect_errors({
        {R"({"type":"denied","message":"no","reason":"banned"})",
         "unknown variant `banned`, expected one of `sign_in`, `declined`, `no_answer`, `removed`"},
        {R"({"type":"denied","message":"no","reason":"Removed"})",
         "unknown variant `Removed`, expected one of `sign_in`, `declined`, `no_answer`, "
         "`removed`"},
        {R"({"type":"denied","message":"no","reason":3})",
         "invalid type: integer `3`, expected string or map"},
        {R"({"type":"denied","reason":"removed"})", "missing field `message`"},
        {R"(["denied"])",
         "invalid length 0, expected struct variant ServerMsg::Denied with 2 elements"},
    });
}

TEST(ServerMsgKinds, ArrayWithTheTagAloneNamesTheVariantAndItsFieldCount) {
    // One case for each tag in kServerTags. The counts include the optional fields, so a field
    // added to any kind changes its number here and in the other tests that quote it.
    expect_errors({
        {R"(["welcome"])",
         "invalid length 0, expected struct variant ServerMsg::Welcome with 8 elements"},
        {R"(["answer"])",
         "invalid length 0, expected struct variant ServerMsg::Answer with 1 element"},
        {R"(["roster"])",
         "invalid length 0, expected struct variant ServerMsg::Roster with 1 element"},
        {R"(["parties"])",
         "invalid length 0, expected struct variant ServerMsg::Parties with 3 elements"},
        {R"(["cue"])", "invalid length 0, expected struct variant ServerMsg::Cue with 4 elements"},
        {R"(["tally"])",
         "invalid length 0, expected struct variant ServerMsg::Tally with 2 elements"},
        {R"(["slot"])",
         "invalid length 0, expected struct variant ServerMsg::Slot with 3 elements"},
        {R"(["pong"])", "invalid length 0, expected struct variant ServerMsg::Pong with 1 element"},
        {R"(["error"])",
         "invalid length 0, expected struct variant ServerMsg::Error with 1 element"},
        {R"(["denied"])",
         "invalid length 0, expected struct variant ServerMsg::Denied with 2 elements"},
        {R"(["waiting"])",
         "invalid length 0, expected struct variant ServerMsg::Waiting with 1 element"},
        {R"(["moved"])",
         "invalid length 0, expected struct variant ServerMsg::Moved with 5 elements"},
        {R"(["requests"])",
         "invalid length 0, expected struct variant ServerMsg::Requests with 1 element"},
        {R"(["signal"])",
         "invalid length 0, expected struct variant ServerMsg::Signal with 6 elements"},
        {R"(["call_started"])",
         "invalid length 0, expected struct variant ServerMsg::CallStarted with 2 elements"},
        {R"(["call_ended"])",
         "invalid length 0, expected struct variant ServerMsg::CallEnded with 2 elements"},
        {R"(["private_line"])",
         "invalid length 0, expected struct variant ServerMsg::PrivateLine with 3 elements"},
        {R"(["private_line_closed"])",
         "invalid length 0, expected struct variant ServerMsg::PrivateLineClosed with 1 element"},
        {R"(["text"])",
         "invalid length 0, expected struct variant ServerMsg::Text with 5 elements"},
    });
}

// --- calls, cues, tally, texts -----------------------------------------------------

TEST(ServerMsgSignal, PartyMayBeMissingOrNullAndIsAlwaysWritten) {
    const ServerMsg expected = signal_msg(41, SignalKind::Call, std::nullopt);
    // The text with the explicit null is both an input and the expected output, while the text
    // without the key below is read but not written.
    const std::string written =
        R"({"type":"signal","id":41,"kind":"call","from":3,"from_name":"Camera 2",)"
        R"("from_role":"Camera","party":null})";
    expect_reads(R"({"type":"signal","id":41,"kind":"call","from":3,"from_name":"Camera 2",)"
                 R"("from_role":"Camera"})",
                 expected);
    expect_reads(written, expected);
    expect_reads(R"(["signal",41,"call",3,"Camera 2","Camera",null])", expected);
    EXPECT_EQ(expected.to_json(), written);
    // Unlike the trailing fields of a welcome, the party cannot be left off the end of the array:
    // five values fail, six with a null pass. In the second case id and kind are both missing, and
    // the first in order is named.
    expect_errors({
        {R"(["signal",1,"ping",3,"Camera 2","Camera"])",
         "invalid length 5, expected struct variant ServerMsg::Signal with 6 elements"},
        {R"({"type":"signal","from":3,"from_name":"A","from_role":"B"})", "missing field `id`"},
        {R"({"type":"signal","id":1,"kind":"Call","from":3,"from_name":"A","from_role":"B"})",
         "unknown variant `Call`, expected `ping` or `call`"},
    });
}

TEST(ServerMsgText, PartyIsSetOnlyForAMessageToAParty) {
    // The "color" entry is unknown to this kind and is skipped.
    expect_reads(R"({"type":"text","from":3,"from_name":"A","from_role":"crew","party":"crew",)"
                 R"("text":"hi","color":"red"})",
                 text_msg("crew", "hi"));
    expect_reads(R"({"type":"text","from":3,"from_name":"A","from_role":"crew","text":"hi"})",
                 text_msg(std::nullopt, "hi"));
    expect_reads(R"(["text",3,"A","crew",null,"hi"])", text_msg(std::nullopt, "hi"));
    // Without the null, "hi" is taken as the party and nothing is left for the text. The error is
    // therefore about the length 4, not about a wrong type.
    expect_errors({
        {R"({"type":"text","from":3,"from_name":"A","from_role":"crew"})", "missing field `text`"},
        {R"(["text",3,"A","crew","hi"])",
         "invalid length 4, expected struct variant ServerMsg::Text with 5 elements"},
    });
}

TEST(ServerMsgCue, ReadingErrors) {
    // A repeated field is an error even with equal values, so neither the first nor the last one
    // wins silently. 4294967296 and -1 lie just outside the two ends of the 32-bit sender id.
    expect_errors({
        {R"({"type":"cue","from":3,"from_name":"A","party":"stage"})", "missing field `cue`"},
        {R"({"type":"cue","from":3,"from":3,"from_name":"A","party":"stage","cue":"go"})",
         "duplicate field `from`"},
        {R"({"type":"cue","from":4294967296,"from_name":"A","party":"stage","cue":"go"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"cue","from":-1,"from_name":"A","party":"stage","cue":"go"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"cue","from":3,"from_name":"A","party":"stage","cue":"Go"})",
         "unknown variant `Go`, expected one of `standby`, `ready`, `go`, `clear`"},
    });
    expect_reads(R"(["cue",3,"A","stage","go"])", ServerMsg::Cue{3, "A", "stage", proto::Cue::Go});
}

TEST(ServerMsgTally, SourcesMayBeEmptyAndConnectedMustBeABoolean) {
    expect_reads(R"({"type":"tally","connected":false,"sources":[]})", ServerMsg::Tally{false, {}});
    // The source inside the list may use the array form as well. It has no tag, because a source
    // is a plain record and not one of several kinds.
    expect_reads(R"(["tally",true,[[1,"Cam 1",true,false]]])",
                 ServerMsg::Tally{true, {TallySource{1, "Cam 1", true, false}}});
    // Neither flag of a source has a default, so a source without "preview" fails even though
    // false would be a plausible value.
    expect_errors({
        {R"({"type":"tally","connected":"true","sources":[]})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"({"type":"tally","connected":null,"sources":[]})",
         "invalid type: unit value, expected a boolean"},
        {R"({"type":"tally","connected":true})", "missing field `sources`"},
        {R"({"type":"tally","connected":true,"sources":[{"id":1,"name":"Cam 1","program":true}]})",
         "missing field `preview`"},
    });
}

TEST(ServerMsgCalls, IdsAreUnsigned64BitAndReasonsKeepTheirOwnTag) {
    expect_reads(R"({"type":"call_started","id":18446744073709551615,"to_name":"A"})",
                 ServerMsg::CallStarted{std::numeric_limits<std::uint64_t>::max(), "A"});
    expect_reads(R"(["call_started",7,"Camera 2"])", ServerMsg::CallStarted{7, "Camera 2"});
    // The reason comes before the id, and its own tag comes after another entry. "by" belongs to
    // an answered call, so for a cancelled one it is an unknown key and is skipped.
    expect_reads(R"({"type":"call_ended","reason":{"by":2,"type":"cancelled"},"id":7})",
                 ServerMsg::CallEnded{7, CallEndReason::Cancelled{}});
    // The nested reason has an array form too, with its own tag as the first element.
    expect_reads(R"(["call_ended",7,["answered",4,"B"]])",
                 ServerMsg::CallEnded{7, CallEndReason::Answered{4, "B"}});
    // Inside the reason the tag may be a number, which the tag of the message itself may not be.
    // Here 3 gives NoAnswer, the fourth reason in the order of every_kind() when Answered counts
    // as 0.
    expect_reads(R"({"type":"call_ended","id":7,"reason":{"type":3}})",
                 ServerMsg::CallEnded{7, CallEndReason::NoAnswer{}});
    // A reason given as a bare string is refused, even for a kind without fields, whereas the
    // reason of a denial is written in just that way.
    expect_errors({
        {R"({"type":"call_started","id":1.5,"to_name":"A"})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"call_started","id":-1,"to_name":"A"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"type":"call_ended","id":7,"reason":{"by":4,"by_name":"B"}})", "missing field `type`"},
        {R"({"type":"call_ended","id":7,"reason":"cancelled"})",
         R"(invalid type: string "cancelled", expected internally tagged enum CallEndReason)"},
        {R"({"type":"call_ended","id":7})", "missing field `reason`"},
        {R"({"type":"call_ended","id":7,"reason":{"type":"answered","by_name":"B"}})",
         "missing field `by`"},
    });
}

TEST(ServerMsgPrivateLine, PartyIsAnObjectWhenOpeningAndAStringWhenClosing) {
    // The party array ends after the color, so program and group take the defaults that the
    // party() helper leaves in place.
    expect_reads(R"(["private_line",["pl-1","A / B","gray"],4,"B"])",
                 ServerMsg::PrivateLine{party("pl-1", "A / B", "gray"), 4, "B"});
    expect_reads(R"(["private_line_closed","pl-1"])", ServerMsg::PrivateLineClosed{"pl-1"});
    // The two kinds use the same key "party" for different things, and neither accepts the other's
    // form.
    expect_errors({
        {R"({"type":"private_line","party":"pl-1","with":4,"with_name":"B"})",
         R"(invalid type: string "pl-1", expected struct Party)"},
        {R"({"type":"private_line_closed","party":{"id":"pl-1","name":"A","color":"gray"}})",
         "invalid type: map, expected a string"},
        {R"({"type":"private_line","party":{"id":"pl-1","name":"A / B"},"with":4,"with_name":"B"})",
         "missing field `color`"},
        {R"(["private_line_closed","a","b"])", "invalid length 2, expected 1 element in sequence"},
    });
}

TEST(ServerMsgRecords, AnErrorInAListElementFailsTheWholeMessage) {
    // In the first case station 1 is valid and station 2 has a camera number below zero. The
    // result is an error for the whole message, not a roster with the one good station.
    expect_errors({
        {R"({"type":"roster","stations":[{"id":1,"name":"A","role":"r","talking":[]},)"
         R"({"id":2,"name":"B","role":"r","talking":[],"camera":-1}]})",
         "invalid value: integer `-1`, expected u16"},
        {R"({"type":"requests","requests":[{"id":1,"name":"A","asked_secs":0}]})",
         "missing field `verified`"},
        {R"({"type":"moved","role":"R","by":"D","parties":[],"roles":[{"listen":[]}]})",
         "missing field `name`"},
        {R"({"type":"parties","parties":["stage"]})",
         R"(invalid type: string "stage", expected struct Party)"},
    });
}

}  // namespace

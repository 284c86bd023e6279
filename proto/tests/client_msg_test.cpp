// The messages a station sends to the media server.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "proto/client_msg.hpp"
#include "reading_checks.hpp"

namespace {

using proto::ClientMsg;
using proto::SignalKind;
using proto::Target;

// This is the tail of the reader's unknown-tag message, compared as an exact string. Both the set
// of tags and their order count, so adding, renaming or reordering a kind means changing this list
// too. The backquotes and the spaces where the pieces join are part of the comparison.
constexpr const char* kClientTags =
    "one of `join`, `offer`, `keys`, `ping`, `signal`, `cancel_call`, `answer_call`, "
    "`decline_call`, `hang_up`, `report`, `camera`, `cue`, `text`, `approve`, "
    "`decline_request`, `remove`, `move`";

using proto_test::error_message;
using proto_test::ErrorCase;

// Fixes the message type so that a test can pass a bare braced list of text and message pairs. The
// expected messages carry no position; the one check of a position, in the ping test, calls
// from_json itself.
void expect_errors(const std::vector<ErrorCase>& cases) {
    proto_test::expect_errors<ClientMsg>(cases);
}

// Takes the expected value as a ClientMsg, so a test may pass one kind, such as ClientMsg::Move{3,
// "crew"}, and have it converted on the way in.
void expect_reads(const std::string& text, const ClientMsg& expected) {
    proto_test::expect_reads<ClientMsg>(text, expected);
}

// Version 2 and role "crew" are fixed, so the JSON texts compared with this helper must carry
// them. The defaults equal what the reader gives for absent keys: no token, no guest_id, no
// resume, and false for both booleans. That is why join("A") can stand for a text with just the
// three required keys.
ClientMsg::Join join(std::string name, std::optional<std::string> token = std::nullopt,
                     std::optional<std::string> guest_id = std::nullopt, bool feed = false,
                     std::optional<std::string> resume = std::nullopt, bool keep_media = false) {
    ClientMsg::Join j;
    j.version = 2;
    j.name = std::move(name);
    j.role = "crew";
    j.token = std::move(token);
    j.guest_id = std::move(guest_id);
    j.feed = feed;
    j.resume = std::move(resume);
    j.keep_media = keep_media;
    return j;
}

// Fills a report field by field. The route is free text here; the tests use several different
// words and expect each to come back unchanged.
ClientMsg::Report report(float rtt, float jitter, std::string route) {
    ClientMsg::Report r;
    r.rtt_ms = rtt;
    r.jitter_ms = jitter;
    r.route = std::move(route);
    return r;
}

// One message with both of its JSON spellings. The object text is used in both directions, while
// the array text is only read, so it may use any spelling the reader accepts.
struct KindCase {
    ClientMsg msg;
    // Must match the writer's output byte for byte: tag first, then the keys in declaration order,
    // with no whitespace.
    std::string object;  // the written form
    // The tag comes first and the values follow by position, without key names.
    std::string array;   // the same message in the array form
};

// The shared table behind the three tests that run over all kinds. A new kind needs a row here, or
// those tests pass without touching it. Several kinds have more than one row, to show both states
// of an optional value or both spellings of a nested one. The integer limits appear as well:
// 18446744073709551615 for u64, 4294967295 for u32 and 65535 for u16.
const std::vector<KindCase>& every_kind() {
    // Built on the first call and then reused. The join rows show which keys the writer leaves
    // out: a null token is written and so is a false feed, but an absent guest_id or resume and a
    // false keep_media are not. Some array texts differ from the written form on purpose: 40 for
    // 40.0, a target as an object or as its own array, and {"clear":null} for the plain string
    // "clear".
    static const std::vector<KindCase> cases = {
        {join("A"),
         R"({"type":"join","version":2,"name":"A","role":"crew","token":null,"feed":false})",
         R"(["join",2,"A","crew",null])"},
        {join("A", "tok", "g-1", true, "s-1", true),
         R"({"type":"join","version":2,"name":"A","role":"crew","token":"tok","guest_id":"g-1",)"
         R"("feed":true,"resume":"s-1","keep_media":true})",
         R"(["join",2,"A","crew","tok","g-1",true,"s-1",true])"},
        {join("B", std::nullopt, "g", false, "s", false),
         R"({"type":"join","version":2,"name":"B","role":"crew","token":null,"guest_id":"g",)"
         R"("feed":false,"resume":"s"})",
         R"(["join",2,"B","crew",null,"g",false,"s"])"},
        {ClientMsg::Offer{"v=0\r\n", "0", {"1", "2", "3", "4", "5", "6", "7", "8"}},
         R"({"type":"offer","sdp":"v=0\r\n","send_mid":"0",)"
         R"("slot_mids":["1","2","3","4","5","6","7","8"]})",
         R"(["offer","v=0\r\n","0",["1","2","3","4","5","6","7","8"]])"},
        {ClientMsg::Offer{"", "", {}}, R"({"type":"offer","sdp":"","send_mid":"","slot_mids":[]})",
         R"(["offer","","",[]])"},
        {ClientMsg::Keys{{"stage", "crew"}, {}},
         R"({"type":"keys","talk":["stage","crew"],"listen":[]})",
         R"(["keys",["stage","crew"],[]])"},
        {ClientMsg::Ping{std::numeric_limits<std::uint64_t>::max()},
         R"({"type":"ping","t":18446744073709551615})", R"(["ping",18446744073709551615])"},
        {ClientMsg::Signal{SignalKind::Call, Target::station(7)},
         R"({"type":"signal","kind":"call","to":{"type":"station","id":7}})",
         R"(["signal","call",["station",7]])"},
        {ClientMsg::Signal{SignalKind::Ping, Target::party("stage")},
         R"({"type":"signal","kind":"ping","to":{"type":"party","id":"stage"}})",
         R"(["signal","ping",{"id":"stage","type":"party"}])"},
        {ClientMsg::CancelCall{3}, R"({"type":"cancel_call","call":3})", R"(["cancel_call",3])"},
        {ClientMsg::AnswerCall{4}, R"({"type":"answer_call","call":4})", R"(["answer_call",4])"},
        {ClientMsg::DeclineCall{5}, R"({"type":"decline_call","call":5})", R"(["decline_call",5])"},
        {ClientMsg::HangUp{"pl-1"}, R"({"type":"hang_up","party":"pl-1"})",
         R"(["hang_up","pl-1"])"},
        {report(12.5f, 40.0f, "wired"),
         R"({"type":"report","rtt_ms":12.5,"jitter_ms":40.0,"route":"wired"})",
         R"(["report",12.5,40,"wired"])"},
        {ClientMsg::Camera{std::nullopt}, R"({"type":"camera","number":null})",
         R"(["camera",null])"},
        {ClientMsg::Camera{65535}, R"({"type":"camera","number":65535})", R"(["camera",65535])"},
        {ClientMsg::Cue{"stage", proto::Cue::Standby},
         R"({"type":"cue","party":"stage","cue":"standby"})", R"(["cue","stage","standby"])"},
        {ClientMsg::Cue{"stage", proto::Cue::Clear},
         R"({"type":"cue","party":"stage","cue":"clear"})", R"(["cue","stage",{"clear":null}])"},
        {ClientMsg::Text{Target::party("stage"), "hi \"all\""},
         R"({"type":"text","to":{"type":"party","id":"stage"},"text":"hi \"all\""})",
         R"(["text",["party","stage"],"hi \"all\""])"},
        {ClientMsg::Approve{9, "crew"}, R"({"type":"approve","request":9,"role":"crew"})",
         R"(["approve",9,"crew"])"},
        {ClientMsg::DeclineRequest{9}, R"({"type":"decline_request","request":9})",
         R"(["decline_request",9])"},
        {ClientMsg::Remove{4294967295u}, R"({"type":"remove","station":4294967295})",
         R"(["remove",4294967295])"},
        {ClientMsg::Move{3, "crew"}, R"({"type":"move","station":3,"role":"crew"})",
         R"(["move",3,"crew"])"},
    };
    return cases;
}

TEST(ClientMsgKinds, EveryKindIsWrittenCompactInDeclarationOrderAndReadsBack) {
    for (const auto& c : every_kind()) {
        // The comparisons for reading happen in a shared helper, so the trace is what tells which
        // row failed.
        SCOPED_TRACE(c.object);
        // Comparing text rather than parsed values also pins key order, spacing, escapes and
        // number forms, such as 40.0 for a whole float.
        EXPECT_EQ(c.msg.to_json(), c.object);
        expect_reads(c.object, c.msg);
    }
}

TEST(ClientMsgKinds, EveryKindReadsFromTheArrayForm) {
    // Just reading is checked, since to_json is expected to give the object form. Rows whose array
    // is shorter than the field list, such as the join that stops at "s", also show that a
    // left-out tail takes its defaults.
    for (const auto& c : every_kind()) expect_reads(c.array, c.msg);
}

TEST(ClientMsgKinds, EveryKindSkipsKeysItDoesNotHave) {
    // The first unknown key holds an object with its own "type" and "t", so a reader that looked
    // for the tag or for fields at any depth would pick up the wrong ones. "Type" differs from the
    // tag in case alone and must count as unknown. The trailing comma lets the text go straight in
    // front of the first real key.
    const std::string extra = R"("zz":{"type":"join","t":[1,{"a":null}]},"Type":"x",)";
    for (const auto& c : every_kind()) {
        // Put the unknown keys before the tag and repeat one after the last key.
        std::string text = "{" + extra + c.object.substr(1);
        // The insertion point is just before the closing brace, so {"type":"cancel_call","call":3}
        // ends in "call":3,"zz":0}. Since "zz" now occurs twice, the test also shows that
        // duplicates are an error for known keys but not for skipped ones.
        text.insert(text.size() - 1, R"(,"zz":0)");
        expect_reads(text, c.msg);
    }
}

// --- join ------------------------------------------------------------------------

TEST(ClientMsgJoin, OptionalKeysMayBeMissingOrNullButBooleansMayNotBeNull) {
    // The token may be absent when reading, although the writer puts it out even when it is null.
    expect_reads(R"({"type":"join","version":2,"name":"A","role":"crew"})", join("A"));
    expect_reads(
        R"({"type":"join","version":2,"name":"A","role":"crew","token":null,"guest_id":null,)"
        R"("resume":null})",
        join("A"));
    // A boolean may be left out, which reads as false, but an explicit null is a type error. The
    // last row is 2^32, one more than a u32 can hold, and is reported as an invalid value rather
    // than an invalid type.
    expect_errors({
        {R"({"type":"join","version":2,"name":"A","role":"crew","feed":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"type":"join","version":2,"name":"A","role":"crew","keep_media":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"type":"join","version":2,"name":"A","role":null})",
         "invalid type: unit value, expected a string"},
        {R"({"type":"join","name":"A","role":"crew"})", "missing field `version`"},
        {R"({"type":"join","version":2,"role":"crew"})", "missing field `name`"},
        {R"({"type":"join","version":2,"name":"A"})", "missing field `role`"},
        {R"({"type":"join","version":4294967296,"name":"A","role":"crew"})",
         "invalid value: integer `4294967296`, expected u32"},
    });
}

TEST(ClientMsgJoin, ArrayMayEndAfterTokenGuestIdFeedOrResume) {
    // Positions cannot be skipped, so the null for the token has to stand before the guest_id. The
    // fields after the last element given take their defaults.
    expect_reads(R"(["join",2,"A","crew",null,"g"])", join("A", std::nullopt, "g"));
    // Here null holds the place of guest_id so that feed can be reached. To reach resume, feed
    // itself must be written as false, because null is refused there as well.
    expect_reads(R"(["join",2,"A","crew","t",null,true])", join("A", "t", std::nullopt, true));
    expect_reads(R"(["join",2,"A","crew",null,null,false,"s"])",
                 join("A", std::nullopt, std::nullopt, false, "s"));
    // The reported length counts the elements after the tag: ["join",2,"A","crew"] has length 3.
    // It fails because the token's place must be filled in an array, though its key may be absent
    // from an object. Too few elements name the variant and its 8 fields; too many, as in the row
    // of length 9, give the shorter wording about a sequence.
    expect_errors({
        {R"(["join",2,"A","crew"])",
         "invalid length 3, expected struct variant ClientMsg::Join with 8 elements"},
        {R"(["join"])",
         "invalid length 0, expected struct variant ClientMsg::Join with 8 elements"},
        {R"(["join",2,"A","crew",null,null,null])", "invalid type: unit value, expected a boolean"},
        {R"(["join",2,"A","crew",null,null,false,null,true,1])",
         "invalid length 9, expected 8 elements in sequence"},
    });
}

TEST(ClientMsgJoin, FirstJoinAndRejoinHaveExactlyTheirKeys) {
    // With a token and nothing else, guest_id, resume and keep_media leave no trace in the text,
    // while the false feed is still written.
    EXPECT_EQ(ClientMsg{join("A", "tok")}.to_json(),
              R"({"type":"join","version":2,"name":"A","role":"crew","token":"tok","feed":false})");
    // When a resume text is present without a token, the token is still written as null, ahead of
    // feed.
    EXPECT_EQ(ClientMsg{join("A", std::nullopt, std::nullopt, true, "s", true)}.to_json(),
              R"({"type":"join","version":2,"name":"A","role":"crew","token":null,"feed":true,)"
              R"("resume":"s","keep_media":true})");
    // keep_media without a resume text is still written, last.
    EXPECT_EQ(ClientMsg{join("A", std::nullopt, std::nullopt, false, std::nullopt, true)}.to_json(),
              R"({"type":"join","version":2,"name":"A","role":"crew","token":null,"feed":false,)"
              R"("keep_media":true})");
}

// --- Other kinds -------------------------------------------------------------------

TEST(ClientMsgKinds, TagMayComeLast) {
    // The station and role are met before the kind is known, so the reader must keep them until it
    // finds the tag. A reader that handled keys strictly as they arrive would fail here.
    expect_reads(R"({"role":"crew","station":3,"type":"move"})", ClientMsg::Move{3, "crew"});
}

TEST(ClientMsgCamera, NumberMayBeMissingOrNullButMustStandInTheArray) {
    // A missing key and an explicit null give the same value, so a message cannot tell the two
    // apart. The writer picks the null, as the shared table shows.
    expect_reads(R"({"type":"camera"})", ClientMsg::Camera{std::nullopt});
    expect_reads(R"({"type":"camera","number":null})", ClientMsg::Camera{std::nullopt});
    expect_reads(R"(["camera",null])", ClientMsg::Camera{std::nullopt});
    // In the array form the single place must be filled, if only by null. The number 65536 is one
    // above the u16 limit; the table of kinds holds 65535 as the largest accepted value. A numeric
    // string is not converted.
    expect_errors({
        {R"(["camera"])",
         "invalid length 0, expected struct variant ClientMsg::Camera with 1 element"},
        {R"(["camera",null,1])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"camera","number":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"type":"camera","number":"3"})", R"(invalid type: string "3", expected u16)"},
    });
}

TEST(ClientMsgPing, ReadingErrors) {
    // Called directly because the full text, position included, is under test. The object is 15
    // characters long and the missing field is reported at its closing brace, hence column 15.
    auto missing = ClientMsg::from_json(R"({"type":"ping"})");
    // An ASSERT rather than an EXPECT, because the next line reads the error and there is none if
    // the text was accepted.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().what(), "missing field `t` at line 1 column 15");
    // The wording separates two failures: -1 is an integer out of range, so it is an invalid
    // value, while 1.5, "1" and null are of the wrong type. A repeated key fails instead of the
    // later value winning.
    expect_errors({
        {R"({"type":"ping","t":1,"t":2})", "duplicate field `t`"},
        {R"({"type":"ping","t":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"ping","t":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"ping","t":"1"})", R"(invalid type: string "1", expected u64)"},
        {R"({"type":"ping","t":null})", "invalid type: unit value, expected u64"},
    });
}

TEST(ClientMsgKinds, TagsOfOtherCasesOrFamiliesAreUnknown) {
    // Tags must match exactly. The list varies case, adds a trailing space, uses words that are
    // not in the tag list, and writes cancel_call in camel case.
    for (const char* tag : {"Join", "JOIN", "join ", "hello", "pong", "udp_ready", "cancelCall"}) {
        SCOPED_TRACE(tag);
        // Builds a text such as {"type":"Join"} with no other keys. The unknown tag has to be the
        // error reported, and the message quotes it unchanged, including the trailing space of
        // "join ".
        EXPECT_EQ(error_message(ClientMsg::from_json(std::string(R"({"type":")") + tag + "\"}")),
                  std::string("unknown variant `") + tag + "`, expected " + kClientTags);
    }
    // A second tag is refused even when it repeats the same value. An empty array counts as a
    // missing tag, since the tag would be its first element. A bare number is neither of the two
    // accepted forms, so there the error names the enum itself.
    expect_errors({
        {R"({"type":"ping","t":1,"type":"ping"})", "duplicate field `type`"},
        {R"({"t":1})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"(3)", "invalid type: integer `3`, expected internally tagged enum ClientMsg"},
        {R"({"type":3,"t":1})", "invalid type: integer `3`, expected variant identifier"},
    });
}

TEST(ClientMsgText, NestedTargetKeepsItsOwnTag) {
    // The target's id comes before its tag here, so the inner object also accepts any key order.
    expect_reads(R"({"type":"text","text":"hi","to":{"id":"stage","type":"party"}})",
                 ClientMsg::Text{Target::party("stage"), "hi"});
    // The first "type" in this text belongs to the target and the message's own tag comes last.
    // Taking the first one found would make "station" the kind of the message.
    expect_reads(R"({"to":{"type":"station","id":2},"text":"hi","type":"text"})",
                 ClientMsg::Text{Target::station(2), "hi"});
    // In the second row "text" is a valid message tag but not a target tag, so the error lists the
    // two target kinds. The last row shows that a bare string is not accepted as shorthand for a
    // party.
    expect_errors({
        // The message's tag does not stand in for the target's.
        {R"({"type":"text","to":{"id":"stage"},"text":"hi"})", "missing field `type`"},
        {R"({"type":"text","to":{"type":"text","id":"stage"},"text":"hi"})",
         "unknown variant `text`, expected `station` or `party`"},
        {R"({"type":"text","to":"stage","text":"hi"})",
         R"(invalid type: string "stage", expected internally tagged enum Target)"},
    });
}

TEST(ClientMsgReport, KeysStandBesideTheTag) {
    // Whole floats keep a fraction when written, 12.0 and 0.0.
    EXPECT_EQ(ClientMsg{report(12.0f, 0.0f, "bluetooth")}.to_json(),
              R"({"type":"report","rtt_ms":12.0,"jitter_ms":0.0,"route":"bluetooth"})");
    // The reader accepts integers for floats, so 20 and 3 equal 20.0f and 3.0f.
    expect_reads(R"({"route":"speaker","jitter_ms":20,"type":"report","rtt_ms":3})",
                 report(3.0f, 20.0f, "speaker"));

    // JSON has no way to write infinity, so the writer puts null in its place. The reader refuses
    // null for a float, as the first error row below checks, so a report with a non-finite number
    // can be written but not read back.
    const std::string not_finite =
        ClientMsg{report(std::numeric_limits<float>::infinity(), 1.0f, "wired")}.to_json();
    EXPECT_EQ(not_finite, R"({"type":"report","rtt_ms":null,"jitter_ms":1.0,"route":"wired"})");
    // A nested "report" object is skipped like any unknown key, and the error is then the first
    // missing field, rtt_ms. The array errors for this kind name StationReport instead of a
    // ClientMsg variant.
    expect_errors({
        {not_finite, "invalid type: unit value, expected f32"},
        {R"({"type":"report","report":{"rtt_ms":1,"jitter_ms":2,"route":"r"}})",
         "missing field `rtt_ms`"},
        {R"({"type":"report","rtt_ms":1,"jitter_ms":2})", "missing field `route`"},
        {R"({"type":"report","rtt_ms":1,"rtt_ms":1,"jitter_ms":2,"route":"r"})",
         "duplicate field `rtt_ms`"},
        {R"(["report",1,2])", "invalid length 2, expected struct StationReport with 3 elements"},
        {R"(["report",1,2,"r",4])", "invalid length 4, expected 3 elements in sequence"},
    });
}

// --- Reading errors by kind --------------------------------------------------------

TEST(ClientMsgKinds, ArrayWithTheTagAloneNamesTheKindAndItsFieldCount) {
    // Each count is the number of fields declared for that kind, optional ones included, so adding
    // a field changes the text here. A count of one takes the singular "element". The rows after
    // the bare tags show a partly filled array, where ["move",3] has length 1, and arrays that are
    // too long, where the variant is no longer named.
    expect_errors({
        {R"(["join"])",
         "invalid length 0, expected struct variant ClientMsg::Join with 8 elements"},
        {R"(["offer"])",
         "invalid length 0, expected struct variant ClientMsg::Offer with 3 elements"},
        {R"(["keys"])",
         "invalid length 0, expected struct variant ClientMsg::Keys with 2 elements"},
        {R"(["ping"])", "invalid length 0, expected struct variant ClientMsg::Ping with 1 element"},
        {R"(["signal"])",
         "invalid length 0, expected struct variant ClientMsg::Signal with 2 elements"},
        {R"(["cancel_call"])",
         "invalid length 0, expected struct variant ClientMsg::CancelCall with 1 element"},
        {R"(["answer_call"])",
         "invalid length 0, expected struct variant ClientMsg::AnswerCall with 1 element"},
        {R"(["decline_call"])",
         "invalid length 0, expected struct variant ClientMsg::DeclineCall with 1 element"},
        {R"(["hang_up"])",
         "invalid length 0, expected struct variant ClientMsg::HangUp with 1 element"},
        {R"(["report"])", "invalid length 0, expected struct StationReport with 3 elements"},
        {R"(["camera"])",
         "invalid length 0, expected struct variant ClientMsg::Camera with 1 element"},
        {R"(["cue"])", "invalid length 0, expected struct variant ClientMsg::Cue with 2 elements"},
        {R"(["text"])",
         "invalid length 0, expected struct variant ClientMsg::Text with 2 elements"},
        {R"(["approve"])",
         "invalid length 0, expected struct variant ClientMsg::Approve with 2 elements"},
        {R"(["decline_request"])",
         "invalid length 0, expected struct variant ClientMsg::DeclineRequest with 1 element"},
        {R"(["remove"])",
         "invalid length 0, expected struct variant ClientMsg::Remove with 1 element"},
        {R"(["move"])",
         "invalid length 0, expected struct variant ClientMsg::Move with 2 elements"},
        {R"(["move",3])",
         "invalid length 1, expected struct variant ClientMsg::Move with 2 elements"},
        {R"(["move",3,"crew",1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["keys",[],[],[]])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["decline_request",1,2])", "invalid length 2, expected 1 element in sequence"},
    });
}

TEST(ClientMsgKinds, FirstMissingRequiredKeyInDeclarationOrderIsNamed) {
    // With several keys missing, the first in declaration order is reported: a bare offer lacks
    // three and names sdp. The misspelt "cal" is skipped as unknown, so its row reports call as
    // missing. The join and ping cases stand in their own tests, and camera has no required key.
    expect_errors({
        {R"({"type":"offer"})", "missing field `sdp`"},
        {R"({"type":"offer","sdp":"x","send_mid":"0"})", "missing field `slot_mids`"},
        {R"({"type":"keys","talk":[]})", "missing field `listen`"},
        {R"({"type":"signal","to":{"type":"station","id":1}})", "missing field `kind`"},
        {R"({"type":"signal","kind":"ping"})", "missing field `to`"},
        {R"({"type":"cancel_call"})", "missing field `call`"},
        {R"({"type":"answer_call","cal":1})", "missing field `call`"},
        {R"({"type":"decline_call"})", "missing field `call`"},
        {R"({"type":"hang_up"})", "missing field `party`"},
        {R"({"type":"cue","party":"p"})", "missing field `cue`"},
        {R"({"type":"text","text":"hi"})", "missing field `to`"},
        {R"({"type":"text","to":{"type":"station","id":1}})", "missing field `text`"},
        {R"({"type":"approve","request":1})", "missing field `role`"},
        {R"({"type":"decline_request"})", "missing field `request`"},
        {R"({"type":"remove"})", "missing field `station`"},
        {R"({"type":"move","role":"crew"})", "missing field `station`"},
        {R"({"type":"report"})", "missing field `rtt_ms`"},
    });
}

TEST(ClientMsgKinds, FieldValuesOfTheWrongKindNameTheFieldsType) {
    // An enum value may be a string or a map with one key, which explains the wording for the null
    // kind. In the map form the inner value must be null, so {"go":1} fails on the 1. The request
    // 1e2 is a whole number but is read as the float 100.0 and refused, while -3 is an integer out
    // of range.
    expect_errors({
        {R"({"type":"signal","kind":"Ping","to":{"type":"station","id":1}})",
         "unknown variant `Ping`, expected `ping` or `call`"},
        {R"({"type":"signal","kind":null,"to":{"type":"station","id":1}})",
         "invalid type: unit value, expected string or map"},
        {R"({"type":"cue","party":"p","cue":"GO"})",
         "unknown variant `GO`, expected one of `standby`, `ready`, `go`, `clear`"},
        {R"({"type":"cue","party":"p","cue":{"go":1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"type":"keys","talk":"stage","listen":[]})",
         R"(invalid type: string "stage", expected a sequence)"},
        {R"({"type":"offer","sdp":"x","send_mid":"0","slot_mids":null})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"offer","sdp":"x","send_mid":0,"slot_mids":[]})",
         "invalid type: integer `0`, expected a string"},
        {R"({"type":"hang_up","party":{"id":"pl-1"}})", "invalid type: map, expected a string"},
        {R"({"type":"approve","request":1e2,"role":"crew"})",
         "invalid type: floating point `100.0`, expected u64"},
        {R"({"type":"move","station":-3,"role":"crew"})",
         "invalid value: integer `-3`, expected u32"},
    });
}

}  // namespace

// The messages on the trunk between a media server and the relay.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "proto/trunk_msg.hpp"
#include "reading_checks.hpp"

namespace {

using proto::TrunkMsg;

// Ends the message for an unknown tag and is compared literally, so it has to follow the set and
// the order of the trunk's kinds.
constexpr const char* kTrunkTags =
    "one of `hello`, `welcome`, `refused`, `udp_ready`, `open`, `data`, `close`, `ice`, "
    "`ice_gone`";

using proto_test::error_message;
using proto_test::ErrorCase;

// Binds the shared check to TrunkMsg, so a table of texts and messages can be passed as it is.
void expect_errors(const std::vector<ErrorCase>& cases) {
    proto_test::expect_errors<TrunkMsg>(cases);
}

void expect_reads(const std::string& text, const TrunkMsg& expected) {
    proto_test::expect_reads<TrunkMsg>(text, expected);
}

// Both credentials default to absent. They have the same type and go in by position, so a hello
// with just a token needs an explicit std::nullopt for the secret.
TrunkMsg::Hello hello(std::uint32_t version, std::string server_id,
                      std::optional<std::string> secret = std::nullopt,
                      std::optional<std::string> token = std::nullopt) {
    return TrunkMsg::Hello{version, std::move(server_id), std::move(secret), std::move(token)};
}

// The object text is checked in both directions. The array text is input only, since to_json()
// gives the object form.
struct KindCase {
    TrunkMsg msg;
    std::string object;  // the written form
    std::string array;   // the same message in the array form
};

// Shared by the three tests that loop over all kinds, so each case added here is written, read in
// both forms and read again with unknown keys around it.
const std::vector<KindCase>& every_kind() {
    // The four hellos cover no credentials, both, the secret alone and the token alone; in the
    // last one the array needs null in the secret's place. Empty strings are written as "", so
    // they stay distinct from absent values. One data case carries a complete JSON message with
    // its line break, which must come through as escaped text and not as nested JSON.
    static const std::vector<KindCase> cases = {
        {hello(2, "a"), R"({"t":"hello","version":2,"server_id":"a"})", R"(["hello",2,"a"])"},
        {hello(4294967295u, "srv-1", "s3cret", "tok"),
         R"({"t":"hello","version":4294967295,"server_id":"srv-1","secret":"s3cret","token":"tok"})",
         R"(["hello",4294967295,"srv-1","s3cret","tok"])"},
        {hello(2, "a", "s"), R"({"t":"hello","version":2,"server_id":"a","secret":"s"})",
         R"(["hello",2,"a","s"])"},
        {hello(2, "a", std::nullopt, "k"),
         R"({"t":"hello","version":2,"server_id":"a","token":"k"})", R"(["hello",2,"a",null,"k"])"},
        {TrunkMsg::Welcome{"m", "k"}, R"({"t":"welcome","media":"m","udp_key":"k"})",
         R"(["welcome","m","k"])"},
        {TrunkMsg::Welcome{"", ""}, R"({"t":"welcome","media":"","udp_key":""})",
         R"(["welcome","",""])"},
        {TrunkMsg::Refused{"bad secret"}, R"({"t":"refused","message":"bad secret"})",
         R"(["refused","bad secret"])"},
        {TrunkMsg::Refused{""}, R"({"t":"refused","message":""})", R"(["refused",""])"},
        {TrunkMsg::UdpReady{}, R"({"t":"udp_ready"})", R"(["udp_ready"])"},
        {TrunkMsg::Open{7}, R"({"t":"open","stream":7})", R"(["open",7])"},
        {TrunkMsg::Data{7, "hi"}, R"({"t":"data","stream":7,"text":"hi"})", R"(["data",7,"hi"])"},
        {TrunkMsg::Data{std::numeric_limits<std::uint64_t>::max(), ""},
         R"({"t":"data","stream":18446744073709551615,"text":""})",
         R"(["data",18446744073709551615,""])"},
        {TrunkMsg::Data{0, "{\"type\":\"ping\",\"t\":1}\n"},
         R"({"t":"data","stream":0,"text":"{\"type\":\"ping\",\"t\":1}\n"})",
         R"(["data",0,"{\"type\":\"ping\",\"t\":1}\n"])"},
        {TrunkMsg::Close{7}, R"({"t":"close","stream":7})", R"(["close",7])"},
        {TrunkMsg::Ice{"abcd"}, R"({"t":"ice","ufrag":"abcd"})", R"(["ice","abcd"])"},
        {TrunkMsg::Ice{""}, R"({"t":"ice","ufrag":""})", R"(["ice",""])"},
        {TrunkMsg::IceGone{"abcd"}, R"({"t":"ice_gone","ufrag":"abcd"})", R"(["ice_gone","abcd"])"},
    };
    return cases;
}

TEST(TrunkMsgKinds, EveryKindIsWrittenCompactInDeclarationOrderAndReadsBack) {
    for (const auto& c : every_kind()) {
        SCOPED_TRACE(c.object);
        // An exact match of the text, which also proves that absent credentials leave no key
        // behind.
        EXPECT_EQ(c.msg.to_json(), c.object);
        expect_reads(c.object, c.msg);
    }
}

TEST(TrunkMsgKinds, EveryKindReadsFromTheArrayForm) {
    for (const auto& c : every_kind()) expect_reads(c.array, c.msg);
}

TEST(TrunkMsgKinds, EveryKindSkipsKeysItDoesNotHave) {
    for (const auto& c : every_kind()) {
        // On the trunk the tag is "t", so a leading "type":"hello" is an unknown key like any
        // other. The nested "t":"open" must not be taken for the tag, and its "stream" may hold a
        // list because skipped values are not checked against a field.
        std::string text = R"({"type":"hello","x":{"t":"open","stream":[1]},)" + c.object.substr(1);
        // The capital "T" names a real kind but is not the tag, and "x" appears for the second
        // time without causing a duplicate error.
        text.insert(text.size() - 1, R"(,"x":null,"T":"ice")");
        expect_reads(text, c.msg);
    }
}

TEST(TrunkMsgHello, CredentialsMayBeMissingOrNullAndAreLeftOutWhenAbsent) {
    const std::string plain = R"({"t":"hello","version":2,"server_id":"a"})";
    expect_reads(plain, hello(2, "a"));
    expect_reads(R"({"t":"hello","version":2,"server_id":"a","secret":null})", hello(2, "a"));
    expect_reads(R"({"t":"hello","version":2,"server_id":"a","secret":null,"token":null})",
                 hello(2, "a"));
    expect_reads(R"({"server_id":"a","t":"hello","version":2})", hello(2, "a"));
    expect_reads(R"(["hello",2,"a",null,null])", hello(2, "a"));
    // The credentials come before the tag, so they have to be kept until the kind is known.
    expect_reads(R"({"token":"k","secret":"s","t":"hello","version":2,"server_id":"a"})",
                 hello(2, "a", "s", "k"));

    // Reading null and writing the result again drops the key. The two texts mean the same, but
    // the output is not a copy of the input.
    auto r = TrunkMsg::from_json(R"({"t":"hello","version":2,"server_id":"a","secret":null})");
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->to_json(), plain);
}

TEST(TrunkMsgHello, ReadingErrors) {
    // The version must be an integer that fits 32 bits, so 2.0 and 4294967296 both fail, in
    // different ways. An empty hello names the version, the first missing key. A secret may be
    // null but not a number, while the server id may be neither missing nor null.
    expect_errors({
        {R"(["hello",2])",
         "invalid length 1, expected struct variant TrunkMsg::Hello with 4 elements"},
        {R"(["hello",2,"a","s","k","x"])", "invalid length 5, expected 4 elements in sequence"},
        {R"({"t":"hello","server_id":"a"})", "missing field `version`"},
        {R"({"t":"hello","version":2})", "missing field `server_id`"},
        {R"({"t":"hello"})", "missing field `version`"},
        {R"({"t":"hello","version":4294967296,"server_id":"a"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"t":"hello","version":2.0,"server_id":"a"})",
         "invalid type: floating point `2.0`, expected u32"},
        {R"({"t":"hello","version":2,"server_id":null})",
         "invalid type: unit value, expected a string"},
        {R"({"t":"hello","version":2,"server_id":"a","secret":42})",
         "invalid type: integer `42`, expected a string"},
        {R"({"t":"hello","version":2,"server_id":"a","token":"k","token":"k"})",
         "duplicate field `token`"},
    });
}

TEST(TrunkMsgUdpReady, SkipsEveryOtherEntryButTakesNoArrayElement) {
    // A kind without fields treats "stream" as unknown, so its value and even its repetition in
    // the next case do not matter.
    expect_reads(R"({"t":"udp_ready","stream":1})", TrunkMsg::UdpReady{});
    expect_reads(R"({"stream":1,"t":"udp_ready","stream":2,"x":[{}]})", TrunkMsg::UdpReady{});
    // The array form is stricter: an element has no key by which it could be skipped, so even a
    // null is one too many. The tag itself may still not be repeated.
    expect_errors({
        {R"(["udp_ready",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["udp_ready",null])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"t":"udp_ready","t":"udp_ready"})", "duplicate field `t`"},
    });
}

TEST(TrunkMsgKinds, TagIsTheKeyTAndMustBeKnownExactly) {
    // Differences in case and underscores count, and names from other message sets are no more
    // acceptable.
    for (const char* tag : {"Hello", "ping", "udpReady", "UDP_READY", "join"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(error_message(TrunkMsg::from_json(std::string(R"({"t":")") + tag + "\"}")),
                  std::string("unknown variant `") + tag + "`, expected " + kTrunkTags);
    }
    // A message with "type" in place of "t" has no tag at all. A number as the tag fails in the
    // same way in an object and in an array. Two messages separated by a space are refused, so
    // each text must hold exactly one.
    expect_errors({
        {R"({"type":"hello","version":2,"server_id":"a"})", "missing field `t`"},
        {R"({"T":"hello","version":2,"server_id":"a"})", "missing field `t`"},
        {R"({})", "missing field `t`"},
        {R"([])", "missing field `t`"},
        {R"({"t":"open","stream":1,"t":"open"})", "duplicate field `t`"},
        {R"({"t":4,"stream":1})", "invalid type: integer `4`, expected variant identifier"},
        {R"([4,1])", "invalid type: integer `4`, expected variant identifier"},
        {R"({"t":null})", "invalid type: unit value, expected variant identifier"},
        {R"("open")", R"(invalid type: string "open", expected internally tagged enum TrunkMsg)"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum TrunkMsg"},
        {R"({"t":"open","stream":1} {"t":"close","stream":1})", "trailing characters"},
    });
    auto missing = TrunkMsg::from_json(R"({"type":"hello"})");
    ASSERT_FALSE(missing);
    // The full what() also gives the position, which the tables leave out. Column 16 is the
    // closing brace of {"type":"hello"}, the point where it is certain that no tag will follow.
    EXPECT_EQ(missing.error().what(), "missing field `t` at line 1 column 16");
}

TEST(TrunkMsgKinds, ArrayLengthErrorsNameTheVariant) {
    // Lengths count the values after the tag, so ["data",7] has length 1. Short arrays name the
    // kind, long ones give just the allowed number. An extra null counts like any other element.
    expect_errors({
        {R"(["hello"])",
         "invalid length 0, expected struct variant TrunkMsg::Hello with 4 elements"},
        {R"(["welcome","m"])",
         "invalid length 1, expected struct variant TrunkMsg::Welcome with 2 elements"},
        {R"(["refused"])",
         "invalid length 0, expected struct variant TrunkMsg::Refused with 1 element"},
        {R"(["open"])", "invalid length 0, expected struct variant TrunkMsg::Open with 1 element"},
        {R"(["data",7])",
         "invalid length 1, expected struct variant TrunkMsg::Data with 2 elements"},
        {R"(["close"])",
         "invalid length 0, expected struct variant TrunkMsg::Close with 1 element"},
        {R"(["ice"])", "invalid length 0, expected struct variant TrunkMsg::Ice with 1 element"},
        {R"(["ice_gone"])",
         "invalid length 0, expected struct variant TrunkMsg::IceGone with 1 element"},
        {R"(["open",7,8])", "invalid length 2, expected 1 element in sequence"},
        {R"(["welcome","m","k","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["data",7,"hi",null])", "invalid length 3, expected 2 elements in sequence"},
    });
}

TEST(TrunkMsgKinds, FieldErrors) {
    // The stream number accepts integers alone: 1e2 equals 100 but is read as floating point, and
    // "7" stays a string. The fields here have no defaults, so null is a type error and a missing
    // key is reported by name. With a repeated "ufrag" the message fails, and neither value is
    // chosen.
    expect_errors({
        {R"({"t":"close"})", "missing field `stream`"},
        {R"({"t":"data","text":"x"})", "missing field `stream`"},
        {R"({"t":"data","stream":1})", "missing field `text`"},
        {R"({"t":"welcome","udp_key":"k"})", "missing field `media`"},
        {R"({"t":"welcome","media":"m"})", "missing field `udp_key`"},
        {R"({"t":"refused"})", "missing field `message`"},
        {R"({"t":"ice_gone"})", "missing field `ufrag`"},
        {R"({"t":"ice","ufrag":"a","ufrag":"b"})", "duplicate field `ufrag`"},
        {R"({"t":"open","stream":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"t":"open","stream":1e2})", "invalid type: floating point `100.0`, expected u64"},
        {R"({"t":"open","stream":"7"})", R"(invalid type: string "7", expected u64)"},
        {R"({"t":"open","stream":null})", "invalid type: unit value, expected u64"},
        {R"({"t":"data","stream":1,"text":null})", "invalid type: unit value, expected a string"},
        {R"({"t":"data","stream":1,"text":["a"]})", "invalid type: sequence, expected a string"},
        {R"({"t":"ice","ufrag":7})", "invalid type: integer `7`, expected a string"},
    });
}

}  // namespace

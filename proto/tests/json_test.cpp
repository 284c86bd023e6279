// The encoding rules that every JSON message of the protocol shares, exercised
// through the three message families.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "proto/client_msg.hpp"
#include "proto/server_msg.hpp"
#include "proto/trunk_msg.hpp"
#include "reading_checks.hpp"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using proto::TrunkMsg;
using ::testing::EndsWith;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The reader puts this list after "expected" when it meets an unknown ServerMsg tag. The tests
// compare whole strings, so the names, their order and the backticks all count, and a tag that is
// added, renamed or moved in ServerMsg has to change here as well.
constexpr const char* kServerTags =
    "one of `welcome`, `answer`, `roster`, `parties`, `cue`, `tally`, `slot`, `pong`, `error`, "
    "`denied`, `waiting`, `moved`, `requests`, `signal`, `call_started`, `call_ended`, "
    "`private_line`, `private_line_closed`, `text`";

using proto_test::error_message;

// A case whose error is empty must read.
struct TextCase {
    std::string text;
    // Holds the message without its position: error_message() takes message(), while what() also
    // ends in " at line L column C". Cases here therefore do not depend on where in the text the
    // reader stopped.
    std::string error;
};

// Feeds each text to Msg::from_json and checks only whether it reads or which message it fails
// with; values that were read are checked by other tests. The EXPECT forms let the remaining cases
// run after a mismatch, and the trace names the text at fault.
template <class Msg>
void expect_cases(const std::vector<TextCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = Msg::from_json(c.text);
        if (c.error.empty()) {
            // The streamed operand is evaluated only when the assertion fails, so error() is not
            // called on a result that holds a message.
            EXPECT_TRUE(r) << r.error().what();
        } else {
            // If the text reads although an error was expected, error_message() gives "<read
            // without error>", so the mismatch shows up as an ordinary string difference.
            EXPECT_EQ(error_message(r), c.error);
        }
    }
}

// Builds a message in which only rtt_ms varies. The writer tests spell out the rest of the text,
// `"jitter_ms":0.0,"route":"r"`, so changing either fixed value here breaks those expectations.
ClientMsg report_with_rtt(float rtt) {
    ClientMsg::Report report;
    report.rtt_ms = rtt;
    report.jitter_ms = 0;
    report.route = "r";
    return report;
}

// --- The envelope ---------------------------------------------------------------

TEST(MessageEnvelope, TagMayStandAnywhereOrLeadAnArrayButIsWrittenFirst) {
    const ServerMsg expected = ServerMsg::Waiting{7};
    // The array form has no keys: the tag comes first and the variant's fields follow in order, so
    // `["waiting",7]` gives request 7.
    for (const char* text : {R"({"type":"waiting","request":7})",
                             R"({"request":7,"type":"waiting"})", R"(["waiting",7])"}) {
        SCOPED_TRACE(text);
        auto r = ServerMsg::from_json(text);
        // ASSERT rather than EXPECT, because the next line dereferences the result. A failure
        // leaves the test at once, so the texts after it are not tried.
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(*r, expected);
    }
    EXPECT_EQ(expected.to_json(), R"({"type":"waiting","request":7})");
}

TEST(MessageEnvelope, TagErrors) {
    const std::string unknown = std::string("unknown variant `Waiting`, expected ") + kServerTags;
    // The tag is judged apart from the fields. A second `type` is a duplicate whether it repeats
    // the first value or differs from it, and even when a complete message stands before it. An
    // empty array reports a missing tag, not a wrong length. In `[{"type":"pong"},5]` the inner
    // object stands where the tag belongs, so it is refused as a map and not looked into.
    expect_cases<ServerMsg>({
        {R"({"type":"waiting","type":"waiting","request":7})", "duplicate field `type`"},
        {R"({"type":"waiting","request":7,"type":"pong"})", "duplicate field `type`"},
        {R"({"request":7})", "missing field `type`"},
        {R"({})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        // Keys are compared exactly, with case.
        {R"({"Type":"waiting","request":7})", "missing field `type`"},
        {R"({"type":"Waiting","request":7})", unknown},
        {R"(["Waiting",7])", unknown},
        {R"({"type":"","request":7})", std::string("unknown variant ``, expected ") + kServerTags},
        // The message's own tag is never a variant index.
        {R"({"type":0,"request":7})", "invalid type: integer `0`, expected variant identifier"},
        {R"([10,7])", "invalid type: integer `10`, expected variant identifier"},
        {R"({"type":null})", "invalid type: unit value, expected variant identifier"},
        {R"({"type":["waiting"]})", "invalid type: sequence, expected variant identifier"},
        {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"([{"type":"pong"},5])", "invalid type: map, expected variant identifier"},
    });
}

// Covers each kind of JSON value that cannot hold a tag. Strings are shown in double quotes,
// numbers and booleans in backticks, and null as "unit value". Only the family name at the end
// differs between message types, so ClientMsg and TrunkMsg need just one case each.
TEST(MessageEnvelope, TopLevelValueThatIsNeitherObjectNorArrayNamesTheFamily) {
    expect_cases<ServerMsg>({
        {R"("waiting")",
         R"(invalid type: string "waiting", expected internally tagged enum ServerMsg)"},
        {"7", "invalid type: integer `7`, expected internally tagged enum ServerMsg"},
        {"-7", "invalid type: integer `-7`, expected internally tagged enum ServerMsg"},
        {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum ServerMsg"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum ServerMsg"},
        {"null", "invalid type: unit value, expected internally tagged enum ServerMsg"},
    });
    EXPECT_EQ(error_message(ClientMsg::from_json("false")),
              "invalid type: boolean `false`, expected internally tagged enum ClientMsg");
    EXPECT_EQ(error_message(TrunkMsg::from_json(R"("hello")")),
              R"(invalid type: string "hello", expected internally tagged enum TrunkMsg)");
}

TEST(MessageEnvelope, KeysTheVariantDoesNotHaveAreSkippedWhateverTheirValue) {
    const ServerMsg expected = ServerMsg::Waiting{7};
    for (const char* text : {
             R"({"type":"waiting","x":{"a":[1,{"b":null}],"type":"pong"},"request":7})",
             R"({"type":"waiting","request":7,"x":[[],[{}]]})",
             R"({"type":"waiting","request":7,"x":null,"y":"z"})",
             R"({"x":1,"type":"waiting","x":2,"request":7,"x":{"x":3}})",
             R"({"type":"waiting","Request":"not a number","request":7})",
             // Keys are compared after their escapes are decoded.
             R"({"\u0074ype":"waiting","re\u0071uest":7})",
         }) {
        SCOPED_TRACE(text);
        auto r = ServerMsg::from_json(text);
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(*r, expected);
    }
}

TEST(MessageEnvelope, FieldsAreReadInDocumentOrderAndFailAtTheFirstBadEntry) {
    // A key is checked for repetition before its value is looked at, so
    // `"request":7,"request":"x"` reports the duplicate and not the string. With the two values
    // swapped, the string comes first and fails before the second key is reached. The cue that
    // lacks both `from` and `from_name` names only `from`, and in the last case the repeated
    // `from` wins over the missing `cue`.
    expect_cases<ServerMsg>({
        {R"({"type":"waiting","request":7,"request":7})", "duplicate field `request`"},
        {R"({"type":"waiting","request":7,"request":"x"})", "duplicate field `request`"},
        // A bad value fails at once, before the duplicate and before the missing key.
        {R"({"type":"waiting","request":"x","request":7})",
         R"(invalid type: string "x", expected u64)"},
        {R"({"type":"cue","from":"x"})", R"(invalid type: string "x", expected u32)"},
        // Missing keys are judged after the object, first in declaration order.
        {R"({"type":"cue","cue":"go","party":"p"})", "missing field `from`"},
        {R"({"type":"cue","from":1,"from_name":"A","party":"p","from":1})",
         "duplicate field `from`"},
    });
}

TEST(MessageEnvelope, ArrayFormTakesFieldsByPosition) {
    // Lengths leave out the tag: `["pong"]` has length 0 and `["pong",5,6]` has length 2. Too few
    // elements name the variant, while too many give only the expected count. A surplus element
    // counts even when it is null, so the cue with four good fields and a null has length 5.
    expect_cases<ServerMsg>({
        {R"(["pong",5])", ""},
        {R"(["pong"])", "invalid length 0, expected struct variant ServerMsg::Pong with 1 element"},
        {R"(["pong",5,6])", "invalid length 2, expected 1 element in sequence"},
        {R"(["cue",1,"A","p","go",null])", "invalid length 5, expected 4 elements in sequence"},
        {R"(["pong","5"])", R"(invalid type: string "5", expected u64)"},
    });
    // A variant without fields is an array holding just its tag; one element more is already a
    // surplus of one over zero.
    expect_cases<TrunkMsg>({
        {R"(["udp_ready"])", ""},
        {R"(["udp_ready",1])", "invalid length 1, expected 0 elements in sequence"},
    });
}

// --- Numbers --------------------------------------------------------------------

TEST(UnsignedNumbers, AcceptOnlyIntegersWithinTheWidth) {
    // These helpers splice the number in as raw text, since its spelling is what is under test:
    // `5`, `5.0` and `5e0` are different inputs. `station` is read as u32 and `number` as u16.
    auto remove = [](const std::string& v) { return R"({"type":"remove","station":)" + v + "}"; };
    auto camera = [](const std::string& v) { return R"({"type":"camera","number":)" + v + "}"; };
    // An integer outside the range is an "invalid value"; anything not written as an integer is an
    // "invalid type". A fraction or an exponent makes a number a float even when it is whole, so
    // `5e0` fails and is shown as `5.0`, and `1e3` as `1000.0`. The widest values that read are
    // 4294967295, which is 2^32 - 1, and 65535, which is 2^16 - 1.
    expect_cases<ClientMsg>({
        {remove("0"), ""},
        {remove("4294967295"), ""},
        {remove("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {remove("-1"), "invalid value: integer `-1`, expected u32"},
        {remove("-9223372036854775808"),
         "invalid value: integer `-9223372036854775808`, expected u32"},
        {remove("5.0"), "invalid type: floating point `5.0`, expected u32"},
        {remove("5e0"), "invalid type: floating point `5.0`, expected u32"},
        {remove("1e3"), "invalid type: floating point `1000.0`, expected u32"},
        {remove("1E+3"), "invalid type: floating point `1000.0`, expected u32"},
        {remove("1.5"), "invalid type: floating point `1.5`, expected u32"},
        {remove("-0.5"), "invalid type: floating point `-0.5`, expected u32"},
        {remove(R"("5")"), R"(invalid type: string "5", expected u32)"},
        {remove("true"), "invalid type: boolean `true`, expected u32"},
        {remove("null"), "invalid type: unit value, expected u32"},
        {remove("[5]"), "invalid type: sequence, expected u32"},
        {remove("{}"), "invalid type: map, expected u32"},
        {camera("65535"), ""},
        {camera("65536"), "invalid value: integer `65536`, expected u16"},
        {camera("-1"), "invalid value: integer `-1`, expected u16"},
    });
    auto slot = [](const std::string& v) {
        return R"({"type":"slot","slot":)" + v + R"(,"station":null,"parties":[]})";
    };
    auto pong = [](const std::string& v) { return R"({"type":"pong","t":)" + v + "}"; };
    // The same rules at the narrowest and widest sizes: 255 is 2^8 - 1 and 18446744073709551615 is
    // 2^64 - 1. The slot text carries `station` and `parties` too, so that only the number under
    // test can fail.
    expect_cases<ServerMsg>({
        {slot("255"), ""},
        {slot("256"), "invalid value: integer `256`, expected u8"},
        {slot("-1"), "invalid value: integer `-1`, expected u8"},
        {pong("18446744073709551615"), ""},
        {pong("-1"), "invalid value: integer `-1`, expected u64"},
        {pong("1.0"), "invalid type: floating point `1.0`, expected u64"},
    });
}

TEST(UnsignedNumbers, ReadTheExactValueAtEachWidthsLimit) {
    auto station = ClientMsg::from_json(R"({"type":"remove","station":4294967295})");
    ASSERT_TRUE(station) << station.error().what();
    EXPECT_EQ(station->get_if<ClientMsg::Remove>()->station, 4294967295u);

    auto pong = ServerMsg::from_json(R"({"type":"pong","t":18446744073709551615})");
    ASSERT_TRUE(pong) << pong.error().what();
    // A reader that passed integers through a 64-bit float would round 2^64 - 1 up to 2^64, so
    // this value shows that the digits are taken as an integer. Writing it back below checks the
    // same for the other direction.
    EXPECT_EQ(pong->get_if<ServerMsg::Pong>()->t, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(pong->to_json(), R"({"type":"pong","t":18446744073709551615})");
}

TEST(UnsignedNumbers, IntegerTooLargeForSixtyFourBitsIsAFloat) {
    // The number is 2^64, one more than u64 holds. It is still valid JSON, so the complaint is
    // about its type and not its range, unlike 4294967296 for a u32.
    const std::string error =
        error_message(ServerMsg::from_json(R"({"type":"pong","t":18446744073709551616})"));
    // The digits shown between the backticks are left open; only the text on both sides of them is
    // fixed.
    EXPECT_THAT(error, StartsWith("invalid type: floating point `"));
    EXPECT_THAT(error, EndsWith("`, expected u64"));
}

// --- 32-bit floats --------------------------------------------------------------

TEST(Float32, ReadsAnyNumberAsTheNearest32BitValue) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct FloatCase {
        const char* number;
        float expected;
    };
    // 16777217 is 2^24 + 1, halfway between two 32-bit values, and the tie goes to the even one,
    // 16777216. 2^64 - 1 rounds up to 2^64, and -2^63 is exact. In the last case a detour through
    // a 64-bit float would drop the final 1, leave an exact midpoint and give 2^63, so the case
    // tells the two routes apart.
    const FloatCase cases[] = {
        {"12", 12.0f},
        {"0.1", 0.1f},
        {"1.5e1", 15.0f},
        {"-2.5", -2.5f},
        {"0", 0.0f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"16777217", 16777216.0f},
        {"18446744073709551615", 18446744073709551616.0f},
        {"-9223372036854775808", -9223372036854775808.0f},
        // Beyond the 32-bit range the value becomes infinity.
        {"1e300", inf},
        {"-1e300", -inf},
        // A number with a fraction goes through a 64-bit float first: this one
        // lies just above the midpoint between 1 and the next 32-bit value, so
        // the 64-bit step lands on the midpoint and the tie goes to 1.
        {"1.000000059604644776", 1.0f},
        // An integer goes straight to the nearest 32-bit value: 2^63 + 2^39 + 1
        // is nearer to 2^63 + 2^40 than to 2^63.
        {"9223372586610589697", 9223373136366403584.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        auto r = ClientMsg::from_json(std::string(R"({"type":"report","rtt_ms":)") + c.number +
                                      R"(,"jitter_ms":0,"route":"r"})");
        ASSERT_TRUE(r) << r.error().what();
        // Comparing bits is stricter than ==, which takes 0.0 and -0.0 for equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(r->get_if<ClientMsg::Report>()->rtt_ms),
                  std::bit_cast<std::uint32_t>(c.expected))
            << r->get_if<ClientMsg::Report>()->rtt_ms;
    }
}

TEST(Float32, FailsOnlyForValuesThatAreNotNumbers) {
    auto report = [](const std::string& v) {
        return R"({"type":"report","rtt_ms":)" + v + R"(,"jitter_ms":0,"route":"r"})";
    };
    // Null is refused like any other value that is no number; it does not stand for zero, for NaN
    // or for a missing field.
    expect_cases<ClientMsg>({
        {report("null"), "invalid type: unit value, expected f32"},
        {report(R"("1")"), R"(invalid type: string "1", expected f32)"},
        {report("true"), "invalid type: boolean `true`, expected f32"},
        {report("[1]"), "invalid type: sequence, expected f32"},
        {report("{}"), "invalid type: map, expected f32"},
    });
    // Too large even for a 64-bit float: the reader's own number error.
    auto r = ClientMsg::from_json(report("1e400"));
    ASSERT_FALSE(r);
    // The wording before the position is left open, but the position must close the text, as
    // MatchesRegex matches the whole string. The line is 1 because the message has no line feed.
    // Compare `1e300`, which fits a 64-bit float and so reads as infinity.
    EXPECT_THAT(r.error().what(), MatchesRegex(".+ at line 1 column [0-9]+"));
}

TEST(Float32, WritesTheShortestFormWithAPointAndNonFiniteAsNull) {
    struct WriteCase {
        float value;
        const char* written;
    };
    // The shortest form is the fewest digits that give the same 32-bit value again: 0.1f is
    // written `0.1` and a third `0.33333334`, not the longer digits these values have as 64-bit
    // floats. Whole values keep `.0`, so they still look like floats in the text.
    const WriteCase cases[] = {
        {12.0f, "12.0"},
        {0.0f, "0.0"},
        {12.5f, "12.5"},
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.33333334"},
        {-3.25f, "-3.25"},
        {0.001f, "0.001"},
        {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(report_with_rtt(c.value).to_json(), std::string(R"({"type":"report","rtt_ms":)") +
                                                          c.written +
                                                          R"(,"jitter_ms":0.0,"route":"r"})");
    }
}

TEST(Float32, EveryFiniteValueReadsBackBitForBit) {
    // The values sit where a shortest-digit writer is most easily wrong: both ends of the range,
    // the smallest normal value, two subnormal ones (denorm_min and 7.0e-45f), and sizes that are
    // very large or very small. Their written form is not fixed here, only that it reads back to
    // the same bits.
    const float values[] = {
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(),
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(),
        1e13f,
        1.5e-7f,
        -1e-30f,
        123456.789f,
        0.3f,
        7.0e-45f,
    };
    for (float v : values) {
        SCOPED_TRACE(v);
        const std::string text = report_with_rtt(v).to_json();
        auto r = ClientMsg::from_json(text);
        ASSERT_TRUE(r) << text << ": " << r.error().what();
        EXPECT_EQ(std::bit_cast<std::uint32_t>(r->get_if<ClientMsg::Report>()->rtt_ms),
                  std::bit_cast<std::uint32_t>(v))
            << text;
    }
}

TEST(Float32, NonFiniteValueWrittenAsNullDoesNotReadBack) {
    // Writing does not fail on a non-finite value, but the text it gives is refused on reading.
    // Whoever fills in rtt_ms must keep it finite if the message is to be read at the other end.
    const std::string text = report_with_rtt(std::numeric_limits<float>::quiet_NaN()).to_json();
    EXPECT_EQ(error_message(ClientMsg::from_json(text)), "invalid type: unit value, expected f32");
}

// --- Texts ----------------------------------------------------------------------

// Names and texts handed in from outside may be any bytes; what is written must still read
// back, with each byte that starts no UTF-8 sequence shown as U+FFFD.
TEST(Texts, InvalidUtf8IsWrittenAsReplacementCharacters) {
    // U+FFFD encoded in UTF-8, three bytes long. It is inserted once for each bad byte, not once
    // for each bad sequence.
    const std::string r = "\xef\xbf\xbd";
    struct BadUtf8Case {
        std::string text;
        std::string written;
    };
    // The two overlong bytes give two replacements, the surrogate three and the sequence past
    // U+10FFFF four. Valid sequences next to a bad byte stay as they are, as in the last case.
    // "a\xff" and "b" are separate literals because `b` is a hex digit and would otherwise be
    // taken into the escape.
    const BadUtf8Case cases[] = {
        {"a\xff" "b", "a" + r + "b"},
        {"\xc3", r},                                        // cut before its second byte
        {"\xc3(", r + "("},                                 // bad continuation
        {"\xc0\xaf", r + r},                               // overlong slash
        {"\xed\xa0\x80", r + r + r},                      // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},             // past U+10FFFF
        {"\xc3\xa9\x80\xe2\x82\xac", "\xc3\xa9" + r + "\xe2\x82\xac"},  // stray continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ClientMsg::Join join;
        join.version = 2;
        join.name = c.text;
        join.role = "Crew";
        const std::string text = ClientMsg{join}.to_json();
        // Searching with both quotes around it makes the match cover a whole JSON string, so one
        // replacement too many or too few is noticed.
        EXPECT_NE(text.find("\"" + c.written + "\""), std::string::npos) << text;
        auto back = ClientMsg::from_json(text);
        // Only success is checked: a replaced byte is lost, so the name read back differs from the
        // one put in.
        ASSERT_TRUE(back) << back.error().what();
    }
}

TEST(Texts, WriterEscapesOnlyWhatJsonRequires) {
    struct EscapeCase {
        std::string text;
        std::string written;
    };
    const EscapeCase cases[] = {
        {"q\"b\\l\nc\x01", R"(q\"b\\l\nc\u0001)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("a\0b", 3), R"(a\u0000b)"},
        {"\x0b\x1f", R"(\u000b\u001f)"},
        {"/", "/"},
        {"\x7f", "\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},                  // é
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji outside the BMP
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const ServerMsg msg = ServerMsg::Error{c.text};
        const std::string text = msg.to_json();
        EXPECT_EQ(text, R"({"type":"error","message":")" + c.written + R"("})");
        auto back = ServerMsg::from_json(text);
        ASSERT_TRUE(back) << back.error().what();
        EXPECT_EQ(*back, msg);
    }
}

TEST(Texts, ReaderDecodesEveryEscape) {
    struct UnescapeCase {
        const char* json;
        std::string text;
    };
    const UnescapeCase cases[] = {
        {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
        {R"(\u0041\u00e9)", "A\xc3\xa9"},
        {R"(\u00E9)", "\xc3\xa9"},
        {R"(\u20ac)", "\xe2\x82\xac"},
        {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
        {R"(\u0000)", std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r =
            ServerMsg::from_json(std::string(R"({"type":"error","message":")") + c.json + R"("})");
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(r->get_if<ServerMsg::Error>()->message, c.text);
    }
}

TEST(Texts, FoundStringInAnErrorIsQuotedAndEscaped) {
    // The found string is decoded first and escaped again for the message. The second expectation
    // therefore holds a backslash and an `n`, not a line feed, and the error stays on one line.
    expect_cases<ClientMsg>({
        {R"({"type":"remove","station":"a\"b"})", R"(invalid type: string "a\"b", expected u32)"},
        {R"({"type":"remove","station":"a\nb"})", R"(invalid type: string "a\nb", expected u32)"},
    });
}

// --- Malformed JSON, whitespace and trailing text --------------------------------

TEST(MalformedJson, FailsWithAPositionedError) {
    // Groups of near misses: empty input, bad strings and escapes, a raw control byte inside a
    // string, number spellings that JSON forbids, misplaced or missing punctuation, and input that
    // ends early. `1e400` is well formed but too large for a 64-bit float, and fails in the same
    // way.
    const std::string cases[] = {
        "",
        "   ",
        R"({"type":"error","message":"abc})",
        R"({"type":"error","message":"\x"})",
        R"({"type":"error","message":"\u12"})",
        std::string(R"({"type":"error","message":"a)") + "\x01" + R"("})",
        R"({"type":"pong","t":01})",
        R"({"type":"pong","t":1.})",
        R"({"type":"pong","t":.5})",
        R"({"type":"pong","t":+1})",
        R"({"type":"pong","t":-})",
        R"({"type":"pong","t":1e})",
        R"({"type":"pong","t":NaN})",
        R"({"type":"pong","t":1,})",
        R"({"type":"pong" "t":1})",
        R"({'type':'pong','t':1})",
        R"({"type":"pong","t":1)",
        R"({"type":"pong","t":1e400})",
        R"(["pong",5,])",
        // Only space, tab, line feed and carriage return count as whitespace.
        "\x0c{\"type\":\"pong\",\"t\":1}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        auto r = ServerMsg::from_json(text);
        ASSERT_FALSE(r);
        // Only the shape of the error is fixed, so the reader's wording for syntax errors may
        // change without touching this test.
        EXPECT_THAT(r.error().what(), MatchesRegex(".+ at line [0-9]+ column [0-9]+"));
    }
}

TEST(MalformedJson, WhitespaceMaySurroundTheValueButNothingElseMayFollow) {
    // One call reads one message: a second complete value after the first is an error, not a
    // further message. Whitespace is accepted before, inside and after the value.
    expect_cases<ServerMsg>({
        {" \t\r\n{ \"type\" :\t\"pong\" ,\r\n \"t\" : 5 } \n\r\t", ""},
        {"[ \"pong\" , 5 ]\n", ""},
        {R"({"type":"pong","t":5} {"type":"pong","t":6})", "trailing characters"},
        {R"({"type":"pong","t":5}x)", "trailing characters"},
        {R"({"type":"pong","t":5}])", "trailing characters"},
        {R"(["pong",5]["pong",5])", "trailing characters"},
    });
}

// --- Nesting limit --------------------------------------------------------------

std::string nested_arrays(int depth) {
    // Depth 2 gives `[[]]`; the innermost array is empty and still counts as a level.
    return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives `{"a":{"a":null}}`. The null inside adds no level, so this and nested_arrays()
// reach the limit at the same depth.
std::string nested_objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    text += "null";
    return text + std::string(depth, '}');
}

TEST(NestingLimit, MessageObjectCountsAsTheFirstOf127Levels) {
    // The nesting sits under a key that Waiting does not have, which shows that the limit also
    // holds for values that are only skipped.
    auto waiting_with = [](const std::string& extra) {
        return R"({"type":"waiting","request":7,"x":)" + extra + "}";
    };
    // 1 (the message) + 126 levels = 127: reads.
    EXPECT_TRUE(ServerMsg::from_json(waiting_with(nested_arrays(126))));
    EXPECT_TRUE(ServerMsg::from_json(waiting_with(nested_objects(126))));
    // One level more fails.
    EXPECT_EQ(error_message(ServerMsg::from_json(waiting_with(nested_arrays(127)))),
              "recursion limit exceeded");
    EXPECT_EQ(error_message(ServerMsg::from_json(waiting_with(nested_objects(127)))),
              "recursion limit exceeded");
    // In the array form the message's array is the first level.
    EXPECT_TRUE(ServerMsg::from_json(R"(["waiting",7])"));
    // The outermost of the 128 arrays is the message itself. Its first element is an array and so
    // no tag, yet the depth is what gets reported.
    EXPECT_EQ(error_message(ServerMsg::from_json(nested_arrays(128))), "recursion limit exceeded");
}

TEST(NestingLimit, VeryDeepInputFailsCleanly) {
    const std::string deep = std::string(200000, '[');
    // None of the brackets is closed, so the reader has to give up on the way down; had it gone on
    // to the end, the error would be about input that stops early. The second text does the same
    // with objects under an unknown key.
    EXPECT_EQ(error_message(ServerMsg::from_json(deep)), "recursion limit exceeded");
    std::string objects = R"({"type":"ping","t":1,"x":)";
    for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
    EXPECT_EQ(error_message(ClientMsg::from_json(objects)), "recursion limit exceeded");
}

// --- Null and defaults ----------------------------------------------------------

TEST(NullValues, StandForAbsentOnlyInOptionalFields) {
    // Of these fields only `station` is optional, and null there reads as absent. `resumed` and
    // `roles` may be missing but not null, so having a default and being optional are two
    // different rules. The last case applies the same to a list's elements.
    expect_cases<ServerMsg>({
        {R"({"type":"slot","slot":1,"station":null,"parties":[]})", ""},
        {R"({"type":"slot","slot":1,"parties":null})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"error","message":null})", "invalid type: unit value, expected a string"},
        {R"({"type":"tally","connected":null,"sources":[]})",
         "invalid type: unit value, expected a boolean"},
        // A field that takes a default when missing still refuses null.
        {R"({"type":"welcome","station_id":1,"parties":[],"resumed":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"type":"welcome","station_id":1,"parties":[],"roles":null})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"slot","slot":1,"parties":["a",null]})",
         "invalid type: unit value, expected a string"},
    });
}

// --- Error position -------------------------------------------------------------

TEST(ErrorPosition, FieldErrorsStandAtTheMessagesClosingBracket) {
    // `what` holds the whole text with its position, while `line` and `column` hold the same two
    // numbers, both counted from 1, for the accessors.
    struct PositionCase {
        std::string text;
        std::string what;
        std::size_t line;
        std::size_t column;
    };
    // `{"type":"ping"}` is 15 bytes long, so its closing brace is column 15. The bad `-1` is
    // reported at column 22, the closing brace, and not where the number stands. For the
    // incomplete target inside `signal` it is the message's own brace at 55, not the target's at
    // 54.
    const PositionCase cases[] = {
        {R"({"type":"ping"})", "missing field `t` at line 1 column 15", 1, 15},
        {R"({"type":"ping","t":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22", 1, 22},
        {"{\n  \"type\": \"ping\"\n}", "missing field `t` at line 3 column 1", 3, 1},
        {R"(["ping"])",
         "invalid length 0, expected struct variant ClientMsg::Ping with 1 element at line 1 "
         "column 8",
         1, 8},
        {R"({"type":"signal","kind":"ping","to":{"type":"station"}})",
         "missing field `id` at line 1 column 55", 1, 55},
        {R"({})", "missing field `type` at line 1 column 2", 1, 2},
        // Columns count bytes: the "é" is two of them.
        {"{\"type\":\"ping\",\"x\":\"\xc3\xa9\"}", "missing field `t` at line 1 column 24", 1, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = ClientMsg::from_json(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().what(), c.what);
        EXPECT_EQ(r.error().line(), c.line);
        EXPECT_EQ(r.error().column(), c.column);
    }
}

}  // namespace

#include "text/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Utf8, WellFormedSequencesOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x8e\xa4", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF, the last code point
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong in three bytes
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xe2\x82", false},          // cut short
        {"\x80", false},              // continuation byte alone
        {"ok\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.text;
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.text.data());
        EXPECT_EQ(text::is_valid_utf8(std::span(data, c.text.size())), c.valid) << c.text;
    }
    EXPECT_EQ(text::utf8_sequence_length("\xe2\x82\xac rest"), 3u);
    EXPECT_EQ(text::utf8_sequence_length(""), 0u);
}

TEST(Trim, BothEndsOfTheGivenBlanks) {
    EXPECT_EQ(text::trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(text::trim(" \t "), "");
    EXPECT_EQ(text::trim(""), "");
    EXPECT_EQ(text::trim("\t x \n", " \t"), "x \n");
}

TEST(TrimWhiteSpace, EveryWhiteSpaceCharacterAtBothEndsAndNothingElse) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {" \t\n\v\f\rCrew\r\n", "Crew"},
        {"\u00A0Crew\u00A0", "Crew"},  // no-break space
        {"\u0085\u1680\u2000\u200A\u2028\u2029Crew\u202F\u205F\u3000", "Crew"},
        {"Cam\u00A0era", "Cam\u00A0era"},          // inside, it stays
        {"\u200BCrew\uFEFF", "\u200BCrew\uFEFF"},  // zero width space, BOM
        {"\u180ECrew", "\u180ECrew"},              // no longer white space
        {" \u3000\t", ""},
        {"\xC2"
         "Crew\xE2\x80",
         "\xC2"
         "Crew\xE2\x80"},            // halves of U+0085 and U+2000
        {"\x85 Crew", "\x85 Crew"},  // a stray byte is no character
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(RoleNameMatches, TheWantedNameTrimmedThenAsciiCaseIgnored) {
    const struct {
        std::string name;
        std::string wanted;
        bool matches;
    } cases[] = {
        {"Crew", "Crew", true},
        {"Crew", "CREW", true},
        {"Crew", "\u00A0crew\t", true},
        {"Crew", "Crews", false},
        {"\u00C9quipe", "\u00E9quipe", false},  // only ASCII letters fold
        {"Crew\u00A0", "Crew\u00A0", false},    // a show name with white space names nothing
        {"Crew\u00A0", "Crew", false},
        {"", " ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::role_name_matches(c.name, c.wanted), c.matches)
            << c.name << " / " << c.wanted;
}

TEST(NameCharacters, ControlsSeparatorsAndBidirectionalControlsAreTakenOut) {
    const struct {
        std::string name;
        std::string kept;
    } cases[] = {
        {"Main Campus", "Main Campus"},
        {std::string("Main\0Hall\n\t", 11), "MainHall"},
        {"Sam\x7F\u0085\u009F", "Sam"},          // DEL and C1 controls
        {"Stage\u2028left\u2029", "Stageleft"},  // line and paragraph separators
        {"Sam\u202Eelif.exe", "Samelif.exe"},    // right-to-left override
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061CAli", "Ali"},
        {"Caf\u00E9\u00A0\u00B7 Nord \U0001F3A4", "Caf\u00E9\u00A0\u00B7 Nord \U0001F3A4"},
        {"\u200D\u200B\u2065\u206A", "\u200D\u200B\u2065\u206A"},  // next to the ranges
        {"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},  // right-to-left letters stay
        {"ok\x85\xC2", "ok\x85\xC2"},                              // not UTF-8: left as it is
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::without_characters_kept_out_of_names(c.name), c.kept) << c.name;
    EXPECT_TRUE(text::is_kept_out_of_names(U'\u202E'));
    EXPECT_FALSE(text::is_kept_out_of_names(U' '));
}

TEST(JsonStrings, ControlCharactersEscapesAndSurrogatePairs) {
    const struct {
        std::string json;
        bool kept;
    } cases[] = {
        {R"({"name":"Crew"})", true},
        {R"({"name":"\ud83c\udfa4"})", true},    // a pair
        {R"({"name":"\uD83C\uDFA4"})", true},    // upper-case digits
        {R"({"name":"\u00e9\u2028"})", true},    // no surrogates at all
        {R"({"name":"\ud800"})", false},         // a high half alone
        {R"({"name":"\udc00"})", false},         // a low half alone
        {R"({"name":"\ud800x\udc00"})", false},  // halves apart
        {R"({"name":"\ud800\ud800\udc00"})", false},
        {R"({"name":"\udfa4\ud83c"})", false},  // the wrong order
        {R"({"a":"\\ud800"})", true},           // an escaped backslash, then text
        {R"({"\ud800":1})", false},             // keys are strings too
        {R"(["\"", "\ud800"])", false},         // an escaped quote does not end the string
        {R"({"name":"\ud800)", false},          // cut short
        {R"({"name":"\ud8)", true},             // cut short
        {R"({"name":"\ud8zz"})", false},        // not four hexadecimal digits
        {"{\"name\":\"A\tB\"}", false},         // raw control characters
        {"{\"name\":\"A\nB\"}", false},
        {std::string("{\"name\":\"A\0\"}", 13), false},
        {"{\"name\":\"A\x7F\xC2\x85\"}", true},    // DEL and C1 controls may stand as they are
        {"{\n\t\"name\" :\r\n\"A\"}", true},       // white space outside strings
        {R"({"name":"\"\\\/\b\f\n\r\t"})", true},  // every escape JSON defines
        {R"({"name":"\x41"})", false},             // and no other
        {R"({"name":"\'"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::json_strings_well_formed(c.json), c.kept) << c.json;
}

TEST(ErrnoText, TheSystemsWords) {
    EXPECT_EQ(text::errno_text(ECONNREFUSED), "Connection refused");
}

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
    const struct {
        std::string json;
        std::size_t limit;
        bool within;
    } cases[] = {
        {"{}", 1, true},
        {"[[1]]", 1, false},
        {"[[1]]", 2, true},
        {R"({"a":[{"b":[]}]})", 4, true},
        {R"({"a":[{"b":[]}]})", 3, false},
        {R"(["[[[[", "{{{{"])", 1, true},              // brackets in strings
        {R"(["\"[[[[", "\\", [1]])", 2, true},        // escaped quote and backslash
        {R"(["\"[[[[", "\\", [1]])", 1, false},
        {std::string(100000, '[') + std::string(100000, ']'), text::kMaxJsonDepth, false},
        {std::string(text::kMaxJsonDepth, '[') + std::string(text::kMaxJsonDepth, ']'), text::kMaxJsonDepth, true},
        {"]]]}}}[", 1, true},  // malformed text is the parser's business
    };
    for (const auto& c : cases) EXPECT_EQ(text::json_nesting_within(c.json, c.limit), c.within) << c.json.substr(0, 40);
}

}  // namespace

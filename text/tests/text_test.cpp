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

// The engine buffer format as both sides share it: the bytes of each kind of
// value, and the reader's failures.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "intercom_engine/buffer_format.hpp"
#include "engine_bindings/ffi_frame.hpp"

namespace intercom_engine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::buffer_format::ReadError;

// One row of the layout table: a single write and the exact bytes it must leave in an empty
// writer.
struct Encoding {
    const char* name;
    std::function<void(FfiWriter&)> write;
    Bytes bytes;
};

// Fixes the layout from outside, since a round trip would still pass if writer and reader shared
// the same mistake. Numbers go out most significant byte first, so 0x0102 becomes 01 02, and
// floats go out as their bit pattern. The sign of -0 survives here, although hashing folds it
// away.
TEST(BufferFormat, ValuesAreLaidOutByteForByte) {
    const std::vector<Encoding> cases = {
        {"u8", [](FfiWriter& w) { w.u8(0xAB); }, {0xAB}},
        {"u16", [](FfiWriter& w) { w.u16(0x0102); }, {0x01, 0x02}},
        {"u32", [](FfiWriter& w) { w.u32(0x01020304); }, {1, 2, 3, 4}},
        {"u64", [](FfiWriter& w) { w.u64(0x0102030405060708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"f32 0.5", [](FfiWriter& w) { w.f32(0.5f); }, {0x3F, 0x00, 0x00, 0x00}},
        {"f32 -0", [](FfiWriter& w) { w.f32(-0.0f); }, {0x80, 0x00, 0x00, 0x00}},
        {"bool true", [](FfiWriter& w) { w.boolean(true); }, {1}},
        {"bool false", [](FfiWriter& w) { w.boolean(false); }, {0}},
        {"text abc", [](FfiWriter& w) { w.string("abc"); }, {0, 0, 0, 3, 0x61, 0x62, 0x63}},
        {"empty text", [](FfiWriter& w) { w.string(""); }, {0, 0, 0, 0}},
        {"present optional text",
         [](FfiWriter& w) {
             // A present optional is the tag 1 followed by the value, written by the callback:
             // here 1, the length 3 and "abc".
             w.optional(std::optional<std::string>("abc"),
                        [](FfiWriter& ww, const std::string& s) { ww.string(s); });
         },
         {1, 0, 0, 0, 3, 0x61, 0x62, 0x63}},
        {"absent optional",
         [](FfiWriter& w) {
             // An absent optional is the single byte 0, with no room kept for the two bytes of the
             // missing value.
             w.optional(std::optional<std::uint16_t>(), [](FfiWriter& ww, auto v) { ww.u16(v); });
         },
         {0}},
        {"sequence of a and bc",
         [](FfiWriter& w) {
             // A four-byte item count comes first, then each item with its own length: 4 bytes for
             // the count, 5 for "a" and 6 for "bc", 15 in all.
             w.sequence(std::vector<std::string>{"a", "bc"},
                        [](FfiWriter& ww, const std::string& s) { ww.string(s); });
         },
         {0, 0, 0, 2, 0, 0, 0, 1, 0x61, 0, 0, 0, 2, 0x62, 0x63}},
        {"empty sequence",
         [](FfiWriter& w) {
             w.sequence(std::vector<float>{}, [](FfiWriter& ww, float v) { ww.f32(v); });
         },
         {0, 0, 0, 0}},
        {"enum index", [](FfiWriter& w) { w.enum_index(3); }, {0, 0, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new writer, so the comparison sees only that row's bytes.
        FfiWriter w;
        c.write(w);
        EXPECT_EQ(w.bytes(), c.bytes);
    }
}

// The buffer carries no type information, so the reads must repeat the writes in the same order
// and with the same widths.
TEST(BufferFormat, ReadsBackWhatWasWritten) {
    FfiWriter w;
    w.u16(7);
    // Sets only the top bit, which would show a sign or width mistake in the 64-bit path.
    w.u64(1ull << 63);
    w.f32(-1.25f);
    // Lengths count bytes, not characters: this text has 16 characters but takes 19 bytes in
    // UTF-8.
    w.string("Kamera 2 \xE2\x80\x94 Bühne");
    w.sequence(std::vector<std::uint32_t>{1, 2}, [](FfiWriter& ww, auto v) { ww.u32(v); });
    FfiReader r(w.bytes());
    EXPECT_EQ(r.u16(), 7);
    EXPECT_EQ(r.u64(), 1ull << 63);
    EXPECT_EQ(r.f32(), -1.25f);
    EXPECT_EQ(r.string(), "Kamera 2 \xE2\x80\x94 Bühne");
    EXPECT_EQ(r.sequence([](FfiReader& rr) { return rr.u32(); }),
              (std::vector<std::uint32_t>{1, 2}));
    // finish() reports bytes nobody read, so passing it shows that the reads consumed exactly the
    // 49 bytes written.
    r.finish();
    EXPECT_TRUE(r.ok());
}

// Booleans are read leniently, unlike the optional tag, for which 2 is an error in the next test.
TEST(BufferFormat, AnyNonZeroBoolByteReadsAsTrue) {
    const Bytes b = {0, 1, 2, 0xFF};
    FfiReader r(b);
    EXPECT_FALSE(r.boolean());
    EXPECT_TRUE(r.boolean());
    EXPECT_TRUE(r.boolean());
    EXPECT_TRUE(r.boolean());
}

// A row of bad input, the read that trips over it and the full error expected from it.
struct Malformed {
    const char* name;
    Bytes bytes;
    std::function<void(FfiReader&)> read;
    ReadError expected;
};

TEST(BufferFormat, TheFirstFailureIsKeptWithWhatItSaw) {
    using K = ReadError::Kind;
    // The returned text is dropped because the failure is kept in the reader, not thrown.
    const auto text = [](FfiReader& r) { r.string(); };
    const auto optional_u16 = [](FfiReader& r) {
        r.optional([](FfiReader& rr) { return rr.u16(); });
    };
    // The expected errors list kind, bytes left, bytes needed, offending value and enumeration
    // name. The bytes left are counted after what was already consumed: for the overlong text the
    // length 5 is read first, leaving 2. The length FF FF FF FE is read as signed, hence -2.
    // Enumeration indexes run from 1, so with three cases both 0 and 4 fail. In the last row the
    // count is 2147483647, but the first item uses up the four remaining bytes and the second
    // fails with 0 left.
    const std::vector<Malformed> cases = {
        {"u32 from three bytes",
         {1, 2, 3},
         [](FfiReader& r) { r.u32(); },
         {K::NotEnoughBytes, 3, 4, 0, {}}},
        {"text longer than the buffer",
         {0, 0, 0, 5, 'a', 'b'},
         text,
         {K::NotEnoughBytes, 2, 5, 0, {}}},
        {"negative text length", {0xFF, 0xFF, 0xFF, 0xFE}, text, {K::NegativeCount, 0, 0, -2, {}}},
        {"optional tag 2", {2, 0, 1}, optional_u16, {K::BadOptionTag, 0, 0, 2, {}}},
        {"optional cut short", {1, 0}, optional_u16, {K::NotEnoughBytes, 1, 2, 0, {}}},
        {"enum index 0",
         {0, 0, 0, 0},
         [](FfiReader& r) { r.enum_index("Ear", 3); },
         {K::BadEnumIndex, 0, 0, 0, "Ear"}},
        {"enum index past the cases",
         {0, 0, 0, 4},
         [](FfiReader& r) { r.enum_index("Ear", 3); },
         {K::BadEnumIndex, 0, 0, 4, "Ear"}},
        {"bytes left over",
         {0, 1, 9},
         [](FfiReader& r) {
             // Takes two of the three bytes, so finish() finds one left over.
             r.u16();
             r.finish();
         },
         {K::LeftOver, 1, 0, 0, {}}},
        {"count beyond the bytes",
         {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1},
         [](FfiReader& r) { r.sequence([](FfiReader& rr) { return rr.u32(); }); },
         {K::NotEnoughBytes, 0, 4, 0, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FfiReader r(c.bytes);
        c.read(r);
        // Stops the test here on an unexpected success, because the next line dereferences the
        // error.
        ASSERT_FALSE(r.ok());
        const ReadError& e = *r.error();
        EXPECT_EQ(e.kind, c.expected.kind);
        EXPECT_EQ(e.left, c.expected.left);
        EXPECT_EQ(e.needed, c.expected.needed);
        EXPECT_EQ(e.value, c.expected.value);
        EXPECT_EQ(e.enumeration, c.expected.enumeration);
        // Later reads neither move nor replace the first failure.
        const std::size_t offset = r.offset();
        // After a failure reads yield zero, so a caller can read a whole record and check ok()
        // once at the end.
        EXPECT_EQ(r.u8(), 0);
        EXPECT_EQ(r.offset(), offset);
        EXPECT_EQ(r.error()->kind, c.expected.kind);
    }
}

TEST(BufferFormat, ACountTooLargeForSigned32BitsCannotBeWritten) {
    // Not allocating 2 GiB: a view of that length is enough to trip the check.
    FfiWriter w;
    // 2^31 is one more than the largest signed 32-bit count, 2147483647. The view claims far more
    // memory than w occupies, so the writer has to reject the length before touching the
    // characters.
    const std::string_view huge(reinterpret_cast<const char*>(&w), std::size_t{1} << 31);
    EXPECT_THROW(w.string(huge), std::length_error);
}

TEST(Utf8Repair, InvalidSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Input and repaired output. Valid text passes unchanged. A cut-off but well-begun sequence
    // such as E2 80 yields one replacement, while bytes that cannot belong together yield one
    // each: A0 may not follow ED, so ED A0 80 gives three. Literals are split after \xFF and \x80
    // where a hex digit or plain text follows, as "\xFFb" would be read as one longer escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"B\xC3\xBChne", "B\xC3\xBChne"},
        {"\xF0\x9F\x8E\xA4 mic", "\xF0\x9F\x8E\xA4 mic"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd},  // cut short at the end
        {"\xE2\x80"
         "x",
         fffd + "x"},                                     // one replacement for the subpart
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\x80\x80", fffd + fffd},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(repairUtf8(in), out) << in;
    }
}

}  // namespace
}  // namespace intercom_engine

/*
 * Pins the byte layout of path probes and trunk frames, and the search for the receiver's name
 * fragment in a STUN message. Probes and trunk frames are tested in both directions: against bytes
 * written out by hand, through a round trip, and with datagrams that must be refused. STUN is only
 * read, so a small builder makes its messages, including deliberately malformed ones. Trunk
 * payloads and name fragments come back as views, so a test must keep the datagram alive for as
 * long as it reads them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/datagrams.hpp"

namespace {

using proto::PathProbe;
using proto::SocketAddress;
using Bytes = std::vector<std::uint8_t>;

// A copy whose heap block is exactly as long as the datagram (a range
// constructor allocates no spare capacity), so that the address sanitizer
// catches any read past its end.
Bytes exact(const Bytes& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// Takes the length from the view, so no terminator is added and bytes above 0x7F pass through
// unchanged.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(PathProbe, EncodesBigEndianAfterTheMarker) {
    // Epoch 258 is 0x0102, so bytes 2 to 5 must read 00 00 01 02; in little-endian order they
    // would start with 02. The flag is byte 1 and seq fills bytes 6 and 7.
    const PathProbe probe{.active = true, .epoch = 258, .seq = 3};
    const std::array<std::uint8_t, 8> wire{0xFE, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
    EXPECT_EQ(probe.encode(), wire);
    EXPECT_EQ(PathProbe::decode(wire), probe);
}

TEST(PathProbe, RoundTripsEveryFieldAtItsExtremes) {
    // The third row has a different value in each byte of its numbers, so any swapped pair shows
    // up. The last sets just the top bit, which would expose a sign extension when the bytes are
    // put together.
    const PathProbe probes[] = {
        {.active = false, .epoch = 0, .seq = 0},
        {.active = true, .epoch = 0xFFFFFFFF, .seq = 0xFFFF},
        {.active = false, .epoch = 0x01020304, .seq = 0xA0B0},
        {.active = true, .epoch = 0x80000000, .seq = 0x8000},
    };
    for (const auto& probe : probes) {
        const auto wire = probe.encode();
        EXPECT_EQ(wire[0], 0xFE);
        EXPECT_EQ(PathProbe::decode(wire), probe) << probe.epoch << " " << probe.seq;
    }
    // Names the epoch alone, which also pins the defaults: an inactive probe with seq 0.
    EXPECT_EQ(PathProbe{.epoch = 0x01020304}.encode(),
              (std::array<std::uint8_t, 8>{0xFE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}));
}

TEST(PathProbe, ActiveIsBitZeroOfTheFlagByte) {
    struct Case {
        std::uint8_t flags;
        bool active;
    };
    // The value 0xFE sets every bit but the lowest and must read as inactive, while 0x03 and 0xFF
    // are active. The other bits are ignored and do not make the probe invalid.
    const Case cases[] = {{0x00, false}, {0x01, true},  {0x02, false},
                          {0x03, true},  {0xFE, false}, {0xFF, true}};
    for (const auto& c : cases) {
        const Bytes wire = exact({0xFE, c.flags, 0, 0, 0, 9, 0, 7});
        const auto probe = PathProbe::decode(wire);
        // Stops before the optional is dereferenced. The int{} makes the flag print as a number
        // instead of a character.
        ASSERT_TRUE(probe) << int{c.flags};
        EXPECT_EQ(probe->active, c.active) << int{c.flags};
        EXPECT_EQ(probe->epoch, 9u);
        EXPECT_EQ(probe->seq, 7u);
    }
}

TEST(PathProbe, RejectsEveryOtherDatagram) {
    // The length must be exactly 8, so a longer datagram is refused rather than cut. The last
    // three rows have the right length and fail on the marker alone.
    const Bytes cases[] = {
        {},
        {0xFE},
        {0xFE, 1, 0, 0, 0, 0, 0},        // 7 bytes
        {0xFE, 1, 0, 0, 0, 0, 0, 1, 0},  // 9 bytes
        {0xFD, 1, 0, 0, 0, 0, 0, 1},     // relay datagram marker
        {0x00, 1, 0, 0, 0, 0, 0, 1},     // STUN
        {0x80, 1, 0, 0, 0, 0, 0, 1},     // RTP
    };
    for (const auto& c : cases) EXPECT_FALSE(PathProbe::decode(exact(c))) << c.size() << " bytes";
}

TEST(SocketAddress, V4UsesTheFirstFourOctetsOnly) {
    const SocketAddress a = SocketAddress::v4({10, 0, 0, 1}, 7700);
    EXPECT_EQ(a.family, SocketAddress::Family::V4);
    // The braces name four octets and the language sets the other twelve to zero, so this also
    // checks that the unused ones are left at zero.
    EXPECT_EQ(a.octets, (std::array<std::uint8_t, 16>{10, 0, 0, 1}));
    EXPECT_EQ(a.port, 7700);

    const std::array<std::uint8_t, 16> ip{0x20, 0x01, 0x0d, 0xb8, 1, 2,  3,  4,
                                          5,    6,    7,    8,    9, 10, 11, 12};
    const SocketAddress b = SocketAddress::v6(ip, 443);
    EXPECT_EQ(b.family, SocketAddress::Family::V6);
    EXPECT_EQ(b.octets, ip);
    EXPECT_EQ(b.port, 443);
}

TEST(TrunkWrap, WritesTheIpv4Header) {
    const Bytes payload{0xAA, 0xBB, 0xCC};
    const Bytes frame = proto::trunk_wrap(SocketAddress::v4({10, 0, 0, 1}, 7700), payload);
    // The header is the marker, the family byte 4, four address octets and the port, big-endian:
    // 7700 is 0x1E14. No length is written; the payload simply runs to the end of the frame.
    EXPECT_EQ(frame, (Bytes{0xFD, 0x04, 0x0A, 0x00, 0x00, 0x01, 0x1E, 0x14, 0xAA, 0xBB, 0xCC}));
}

TEST(TrunkWrap, WritesTheIpv6Header) {
    std::array<std::uint8_t, 16> ip{};
    for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = static_cast<std::uint8_t>(0xF0 + i);
    // An empty payload leaves the bare header, 2 + 16 + 2 = 20 bytes.
    const Bytes frame = proto::trunk_wrap(SocketAddress::v6(ip, 0x1234), {});
    Bytes expected{0xFD, 0x06};
    expected.insert(expected.end(), ip.begin(), ip.end());
    expected.insert(expected.end(), {0x12, 0x34});
    EXPECT_EQ(frame, expected);
}

TEST(TrunkUnwrap, GivesBackWhatWasWrapped) {
    std::array<std::uint8_t, 16> ip6{};
    // Gives 0x00, 0x11, 0x22 and so on up to 0xFF, so each octet is different and a shifted copy
    // cannot compare equal.
    for (std::size_t i = 0; i < ip6.size(); ++i) ip6[i] = static_cast<std::uint8_t>(i * 17);
    const SocketAddress addresses[] = {
        SocketAddress::v4({10, 0, 0, 1}, 7700),
        SocketAddress::v4({255, 255, 255, 255}, 65535),
        SocketAddress::v4({0, 0, 0, 0}, 0),
        SocketAddress::v6(ip6, 3478),
        SocketAddress::v6({}, 0),
    };
    const Bytes payloads[] = {{}, {0x00}, Bytes(1200, 0x5A)};
    for (const auto& address : addresses) {
        for (const auto& payload : payloads) {
            // The frame is kept in a variable because the unwrapped payload points into it and is
            // read several times below.
            const Bytes frame = exact(proto::trunk_wrap(address, payload));
            // Marker and family take 2 bytes and the port 2 more, with 4 or 16 address octets
            // between them: 8 or 20 in all.
            const std::size_t header = address.family == SocketAddress::Family::V4 ? 8 : 20;
            ASSERT_EQ(frame.size(), header + payload.size());

            const auto unwrapped = proto::trunk_unwrap(frame);
            ASSERT_TRUE(unwrapped);
            EXPECT_EQ(unwrapped->address, address);
            EXPECT_EQ(Bytes(unwrapped->payload.begin(), unwrapped->payload.end()), payload);
            // The payload is a view into the datagram, not a copy.
            EXPECT_EQ(unwrapped->payload.data(), frame.data() + header);
        }
    }
}

TEST(TrunkUnwrap, HeaderAloneGivesAnEmptyPayload) {
    const Bytes v4 = exact({0xFD, 4, 192, 168, 1, 2, 0x1E, 0x14});
    const auto a = proto::trunk_unwrap(v4);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->address, SocketAddress::v4({192, 168, 1, 2}, 7700));
    EXPECT_TRUE(a->payload.empty());

    Bytes v6(20, 0);
    v6[0] = 0xFD;
    v6[1] = 6;
    v6[17] = 1;  // ::1
    // The port bytes 0x01 0xBB make 443.
    v6[18] = 0x01;
    v6[19] = 0xBB;
    // The copy passed in is gone after this line, so the checks below may use the address and the
    // payload's size but not the payload's bytes.
    const auto b = proto::trunk_unwrap(exact(v6));
    ASSERT_TRUE(b);
    std::array<std::uint8_t, 16> loopback{};
    loopback[15] = 1;
    EXPECT_EQ(b->address, SocketAddress::v6(loopback, 443));
    EXPECT_TRUE(b->payload.empty());
}

TEST(TrunkUnwrap, RejectsShortOrForeignDatagrams) {
    Bytes v6_short(19, 0);
    v6_short[0] = 0xFD;
    v6_short[1] = 6;
    // Twelve bytes would hold an IPv4 header (8) but not an IPv6 one (20), so the minimum length
    // has to be chosen by the family byte.
    Bytes v6_long_enough_for_v4(12, 0);
    v6_long_enough_for_v4[0] = 0xFD;
    v6_long_enough_for_v4[1] = 6;
    // In the row with 0x46 the high half of the family byte is 4; it must still be refused, so the
    // byte is compared as a whole.
    const Bytes cases[] = {
        {},
        {0xFD},
        {0xFD, 4},
        {0xFD, 4, 10, 0, 0, 1, 0x1E},  // 7 bytes
        v6_short,                      // 19 bytes
        v6_long_enough_for_v4,
        {0xFD, 5, 10, 0, 0, 1, 0x1E, 0x14},  // unknown family
        {0xFD, 0, 10, 0, 0, 1, 0x1E, 0x14},
        {0xFD, 0x46, 10, 0, 0, 1, 0x1E, 0x14},
        {0xFE, 4, 10, 0, 0, 1, 0x1E, 0x14},  // path probe marker
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(proto::trunk_unwrap(exact(c))) << c.size() << " bytes";
    }
}

// Builds a STUN message: the 20-byte header, then each attribute padded to a
// multiple of 4. The header's length field is written as STUN would, but the
// look must not depend on it.
class Stun {
  public:
    // The default type is a binding request, the one the reader accepts in these tests. The length
    // is left at 0 until build() knows it. The final 12 bytes are the transaction id and bring the
    // header to 20 bytes.
    explicit Stun(std::uint16_t type = 0x0001) {
        put16(type);
        put16(0);
        bytes_.insert(bytes_.end(), {0x21, 0x12, 0xA4, 0x42});  // magic cookie
        for (std::uint8_t i = 0; i < 12; ++i) bytes_.push_back(i);
    }

    // The length field holds the size without padding, as STUN requires: a 5-byte value is written
    // with length 5 and followed by three zero bytes. Passing false for pad leaves the message
    // unaligned, so it suits a last attribute. Returning the builder allows calls to be chained.
    Stun& attribute(std::uint16_t type, const Bytes& value, bool pad = true) {
        put16(type);
        put16(static_cast<std::uint16_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        while (pad && bytes_.size() % 4 != 0) bytes_.push_back(0);
        return *this;
    }
    Stun& username(std::string_view value) { return attribute(0x0006, bytes_of(value)); }
    // Raw bytes after the attributes, e.g. a cut-off attribute header.
    Stun& raw(const Bytes& tail) {
        bytes_.insert(bytes_.end(), tail.begin(), tail.end());
        return *this;
    }

    // Fills in the length on a copy, so the builder itself stays unchanged. The length leaves out
    // the 20-byte header: the username "rcvr:sndr" takes 4 + 12 bytes, giving 0x0010 in bytes 2
    // and 3.
    Bytes build() const {
        Bytes out = bytes_;
        const std::size_t length = out.size() - 20;
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
        return exact(out);
    }

  private:
    // Writes the high byte first, the network order STUN uses.
    void put16(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(v));
    }
    Bytes bytes_;
};

const Bytes priority{0x6E, 0x00, 0x01, 0xFF};
const Bytes controlling{1, 2, 3, 4, 5, 6, 7, 8};

TEST(StunReceiverUfrag, TakesTheTextBeforeTheFirstColon) {
    struct Case {
        std::string_view username;
        std::string_view ufrag;
    };
    // A username that is empty, or that starts with the colon, gives an empty text, which callers
    // must keep apart from no result. With several colons the first one decides. The last row
    // checks that multi-byte characters before the colon come through whole.
    const Case cases[] = {
        {"rcvr:sndr", "rcvr"},
        {"abcd", "abcd"},  // no colon: the whole value
        {"", ""},          // empty is an answer, not none
        {":sndr", ""},
        {"a:b:c", "a"},
        {"r\xC3\xA9gie\xF0\x9F\x8E\xA4:x", "r\xC3\xA9gie\xF0\x9F\x8E\xA4"},
    };
    for (const auto& c : cases) {
        // Kept in a variable because the result is a view into it. The offset 24 checked below is
        // the 20-byte header plus the 4 bytes of type and length.
        const Bytes datagram = Stun().username(c.username).build();
        const auto ufrag = proto::stun_receiver_ufrag(datagram);
        ASSERT_TRUE(ufrag) << c.username;
        EXPECT_EQ(*ufrag, c.ufrag);
        // A view into the datagram, just after the attribute header.
        EXPECT_EQ(static_cast<const void*>(ufrag->data()),
                  static_cast<const void*>(datagram.data() + 24));
    }
}

TEST(StunReceiverUfrag, WalksPastOtherAttributes) {
    const Bytes odd{9, 9, 9, 9, 9};  // padded to 8 on the wire
    // The attributes start at offsets 20, 28, 40, 52 and 56. The 5-byte one must advance by 4 + 8,
    // and the one without a value by 4 alone; a wrong step would read a header from the middle of
    // a value and miss the username at 56.
    const Bytes datagram = Stun()
                               .attribute(0x0024, priority)
                               .attribute(0x8022, odd)
                               .attribute(0x802A, controlling)
                               .attribute(0x0000, {})
                               .username("rcvr:sndr")
                               .attribute(0x0008, Bytes(20, 0xEE))
                               .build();
    EXPECT_EQ(proto::stun_receiver_ufrag(datagram), "rcvr");
}

TEST(StunReceiverUfrag, LooksOnlyAtTheFirstUsername) {
    // The temporary datagram lives until the comparison is done, so the returned view can still be
    // read here.
    EXPECT_EQ(proto::stun_receiver_ufrag(Stun().username("first:x").username("second:y").build()),
              "first");
    // A first username that is not UTF-8 ends the search with no result; the valid second one is
    // not tried.
    EXPECT_EQ(proto::stun_receiver_ufrag(Stun().username("\xFF").username("second:y").build()),
              std::nullopt);
}

TEST(StunReceiverUfrag, IgnoresTheRestOfTheHeader) {
    Bytes datagram = Stun().username("rcvr:sndr").build();
    // The claimed length is now far beyond the real one. The reader must take its bounds from the
    // size of the datagram, and must not insist on the cookie either.
    datagram[2] = 0xFF;  // message length
    datagram[3] = 0xFF;
    datagram[4] = 0x00;   // magic cookie
    datagram[19] = 0x77;  // transaction id
    EXPECT_EQ(proto::stun_receiver_ufrag(exact(datagram)), "rcvr");
}

TEST(StunReceiverUfrag, UsernameValueMayEndWithoutPadding) {
    // The value must end within the datagram; the padding after it need not.
    const Bytes datagram = Stun().attribute(0x0006, bytes_of("ab:cd"), false).build();
    // That is 20 + 4 + 5 bytes, so the value ends exactly where the datagram does.
    ASSERT_EQ(datagram.size(), 29u);
    EXPECT_EQ(proto::stun_receiver_ufrag(datagram), "ab");
}

TEST(StunReceiverUfrag, RejectsMalformedOrOtherMessages) {
    // Starts at 36 bytes. The value ends at offset 33, so the first three removals take just
    // padding and the fourth leaves 32 bytes, one short of the value.
    Bytes overrun = Stun().username("rcvr:sndr").build();
    overrun.pop_back();  // "rcvr:sndr" is 9 bytes, padded to 12: cut into the padding ...
    overrun.pop_back();
    overrun.pop_back();
    overrun.pop_back();  // ... and then into the value

    struct Case {
        std::string_view what;
        Bytes datagram;
    };
    // Missing padding is fatal after an attribute that has to be stepped over, though it is
    // allowed after the username. In the row with the largest length, 0xFFFF padded to a multiple
    // of 4 is 65536; in 16 bits that would wrap to 0, the walk would land on the username behind
    // it, and "rcvr" would come back.
    const Case cases[] = {
        {"binding success response", Stun(0x0101).username("rcvr:sndr").build()},
        {"binding indication", Stun(0x0011).username("rcvr:sndr").build()},
        {"23 bytes", Stun().raw({0x00, 0x06, 0x00}).build()},
        {"header only", Stun().build()},
        {"empty", {}},
        {"no username", Stun().attribute(0x0024, priority).attribute(0x802A, controlling).build()},
        {"username runs past the end", overrun},
        {"username length past the end",
         Stun().raw({0x00, 0x06, 0xFF, 0xFF, 'a', 'b', ':', 'c'}).build()},
        {"earlier attribute runs past the end",
         Stun().raw({0x00, 0x24, 0x00, 0x08, 1, 2, 3, 4}).build()},
        {"earlier attribute's padding runs past the end",
         Stun().attribute(0x8022, {1, 2, 3, 4, 5}, false).build()},
        {"earlier attribute with the largest length",
         Stun().raw({0x80, 0x22, 0xFF, 0xFF}).username("rcvr:sndr").build()},
        {"cut-off attribute header after the last attribute",
         Stun().attribute(0x0024, priority).raw({0x00, 0x06, 0x00}).build()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proto::stun_receiver_ufrag(exact(c.datagram)), std::nullopt) << c.what;
    }
}

TEST(StunReceiverUfrag, RejectsAUsernameThatIsNotUtf8) {
    const std::string_view invalid[] = {
        "\x80",              // stray continuation byte
        "\xFF",              // never valid
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xF0\x80\x80\xAF",  // overlong, four bytes
        "\xED\xA0\x80",      // surrogate U+D800
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xF5\x80\x80\x80",
        "ab\xE2\x80",   // cut short at the end of the value
        "\xE2\x80:ok",  // cut short before the colon
        "ok:\xC3",      // invalid after the colon still fails
    };
    // The whole value is checked before it is cut at the colon, so bad bytes after the colon also
    // spoil a good first part.
    for (std::string_view value : invalid) {
        EXPECT_EQ(proto::stun_receiver_ufrag(Stun().username(value).build()), std::nullopt)
            << value.size() << " bytes";
    }
    // The largest and the boundary code points are valid.
    const std::string_view valid[] = {
        "\x7F",         "\xC2\x80",     "\xDF\xBF",         "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
    // These values sit at the edges of the one- to four-byte ranges, on both sides of the
    // surrogates, and at U+10FFFF. They hold no colon, so the whole value must come back.
    for (std::string_view value : valid) {
        EXPECT_EQ(proto::stun_receiver_ufrag(Stun().username(value).build()), value)
            << value.size() << " bytes";
    }
}

}  // namespace

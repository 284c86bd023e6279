// The fixed-layout datagrams: path probe, relay datagram and the STUN look.
// All multi-byte numbers on the wire are big-endian.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "proto/datagrams.hpp"
#include "text/text.hpp"

namespace proto {

namespace {

// High byte first: 0x12 0x34 gives 0x1234. There is no bounds check, so the caller must have made
// sure that at + 1 lies inside `bytes`.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Each byte is widened before the shift; a plain byte would be promoted to signed int, and 0x80 or
// more shifted by 24 would not fit there. The caller guarantees four bytes from `at`.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// Marker, family byte, address octets and two port bytes: 1 + 1 + 4 + 2 = 8 for IPv4 and 1 + 1 +
// 16 + 2 = 20 for IPv6.
constexpr std::size_t v4_header = 8;
constexpr std::size_t v6_header = 20;
constexpr std::uint8_t v4_family = 4;
constexpr std::uint8_t v6_family = 6;

constexpr std::size_t stun_header = 20;
// Two bytes of type, then two bytes of value length.
constexpr std::size_t stun_attribute_header = 4;
constexpr std::uint16_t stun_binding_request = 0x0001;
constexpr std::uint16_t stun_username = 0x0006;

}  // namespace

// Layout: marker at 0, flags at 1, epoch at 2 to 5, sequence number at 6 and 7. decode reads the
// same offsets, so both must change together.
std::array<std::uint8_t, PathProbe::size> PathProbe::encode() const {
    return {
        marker,
        static_cast<std::uint8_t>(active ? 1 : 0),
        static_cast<std::uint8_t>(epoch >> 24),
        static_cast<std::uint8_t>(epoch >> 16),
        static_cast<std::uint8_t>(epoch >> 8),
        static_cast<std::uint8_t>(epoch),
        static_cast<std::uint8_t>(seq >> 8),
        static_cast<std::uint8_t>(seq),
    };
}

std::optional<PathProbe> PathProbe::decode(std::span<const std::uint8_t> datagram) {
    // Every datagram on a path passes here before the WebRTC stack, so a
    // non-probe must cost no more than these two comparisons.
    if (datagram.size() != size || datagram[0] != marker) return std::nullopt;
    PathProbe probe;
    probe.active = (datagram[1] & 0x01) != 0;  // the other seven bits are reserved
    // The exact size test above covers these fixed offsets, the last of which is byte 7.
    probe.epoch = read_u32(datagram, 2);
    probe.seq = read_u16(datagram, 6);
    return probe;
}

// Fills only the first four octets, which are also the only ones trunk_wrap sends for this family.
SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
    SocketAddress address;
    address.family = Family::V4;
    std::copy(ip.begin(), ip.end(), address.octets.begin());
    address.port = port;
    return address;
}

SocketAddress SocketAddress::v6(std::array<std::uint8_t, 16> ip, std::uint16_t port) {
    SocketAddress address;
    address.family = Family::V6;
    address.octets = ip;
    address.port = port;
    return address;
}

// Puts marker, family, address and port in front of an unchanged copy of the payload; trunk_unwrap
// is the inverse. An empty payload gives a frame that is header only.
std::vector<std::uint8_t> trunk_wrap(const SocketAddress& address,
                                     std::span<const std::uint8_t> payload) {
    const bool v6 = address.family == SocketAddress::Family::V6;
    const std::size_t octet_count = v6 ? 16 : 4;
    std::vector<std::uint8_t> frame;
    // One allocation, large enough for either header.
    frame.reserve(v6_header + payload.size());
    frame.push_back(RelayFrame::marker);
    frame.push_back(v6 ? v6_family : v4_family);
    frame.insert(frame.end(), address.octets.begin(),
                 address.octets.begin() + static_cast<std::ptrdiff_t>(octet_count));
    frame.push_back(static_cast<std::uint8_t>(address.port >> 8));
    frame.push_back(static_cast<std::uint8_t>(address.port));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The returned payload is a view into `datagram`, not a copy, so the caller must keep those bytes
// alive while using the frame. A wrong marker, an unknown family or a cut-off header gives
// nullopt.
std::optional<RelayFrame> trunk_unwrap(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 2 || datagram[0] != RelayFrame::marker) return std::nullopt;
    RelayFrame frame;
    switch (datagram[1]) {
        case v4_family: {
            // Exactly 8 bytes is still valid and leaves an empty payload.
            if (datagram.size() < v4_header) return std::nullopt;
            std::array<std::uint8_t, 4> ip{};
            std::copy_n(datagram.begin() + 2, ip.size(), ip.begin());
            frame.address = SocketAddress::v4(ip, read_u16(datagram, 6));
            frame.payload = datagram.subspan(v4_header);
            return frame;
        }
        case v6_family: {
            if (datagram.size() < v6_header) return std::nullopt;
            std::array<std::uint8_t, 16> ip{};
            std::copy_n(datagram.begin() + 2, ip.size(), ip.begin());
            frame.address = SocketAddress::v6(ip, read_u16(datagram, 18));
            frame.payload = datagram.subspan(v6_header);
            return frame;
        }
        default:
            return std::nullopt;
    }
}

// Walks the attributes of a binding request up to the first USERNAME and returns the part before
// its colon, or the whole name if it has none. The result points into `datagram` and lives only as
// long as it does.
std::optional<std::string_view> stun_receiver_ufrag(std::span<const std::uint8_t> datagram) {
    // The header's length, magic cookie and transaction id are deliberately not
    // checked; at least one attribute header must follow the 20-byte header.
    if (datagram.size() < stun_header + stun_attribute_header ||
        read_u16(datagram, 0) != stun_binding_request) {
        return std::nullopt;
    }
    // Invariant: at <= datagram.size(), so the subtractions below cannot wrap.
    std::size_t at = stun_header;
    while (datagram.size() - at >= stun_attribute_header) {
        const std::uint16_t type = read_u16(datagram, at);
        const std::size_t length = read_u16(datagram, at + 2);
        const std::size_t value_at = at + stun_attribute_header;
        if (type == stun_username) {
            // Tested before the padding is added, so a last USERNAME whose padding bytes were left
            // off is still read.
            if (length > datagram.size() - value_at) return std::nullopt;
            const auto value = datagram.subspan(value_at, length);
            if (!text::is_valid_utf8(value)) return std::nullopt;
            // ICE puts "receiver:sender" in USERNAME.
            const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
            return text.substr(0, text.find(':'));
        }
        // Values are padded to a multiple of four: length 5 takes 8 bytes, length 8 stays 8. The
        // size_t arithmetic keeps a length near 65535 from wrapping.
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        at = value_at + padded;
        // Keeps the loop's invariant; without it the next subtraction could wrap and let reads run
        // past the end.
        if (at > datagram.size()) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace proto

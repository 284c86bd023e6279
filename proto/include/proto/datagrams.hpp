#pragma once

// The protocol's fixed-layout UDP datagrams: the path probe, the relay datagram
// and the look into a STUN Binding Request for the receiver's ICE user fragment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace proto {

// An 8-byte datagram sent on each network path and echoed back, so that each
// path can be judged on its own. Its marker 0xFE lies outside the first-byte
// ranges of STUN, DTLS and RTP (RFC 7983), so it shares the socket with them.
struct PathProbe {
    static constexpr std::uint8_t marker = 0xFE;
    static constexpr std::size_t size = 8;

    bool active = false;      // sent on the sender's current audio path
    std::uint32_t epoch = 0;  // the sender's count of audio-path switches
    std::uint16_t seq = 0;    // one counter for all paths, first probe 1, wraps to 0

    std::array<std::uint8_t, size> encode() const;
    static std::optional<PathProbe> decode(std::span<const std::uint8_t> datagram);

    bool operator==(const PathProbe&) const = default;
};

// An IPv4 or IPv6 socket address as the relay datagram carries it (no IPv6
// flow label or scope).
struct SocketAddress {
    enum class Family : std::uint8_t { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> octets{};  // the first four for IPv4
    std::uint16_t port = 0;

    static SocketAddress v4(std::array<std::uint8_t, 4> ip, std::uint16_t port);
    static SocketAddress v6(std::array<std::uint8_t, 16> ip, std::uint16_t port);

    bool operator==(const SocketAddress&) const = default;
};

// One UDP payload relayed with the address it came from or goes to.
struct RelayFrame {
    static constexpr std::uint8_t marker = 0xFD;

    SocketAddress address;
    std::span<const std::uint8_t> payload;  // a view into the datagram
};

std::vector<std::uint8_t> trunk_wrap(const SocketAddress& address,
                                     std::span<const std::uint8_t> payload);
std::optional<RelayFrame> trunk_unwrap(std::span<const std::uint8_t> datagram);

// The receiving side's ICE user fragment from a STUN Binding Request's first
// USERNAME attribute (the text before its first colon), as a view into the datagram.
std::optional<std::string_view> stun_receiver_ufrag(std::span<const std::uint8_t> datagram);

}  // namespace proto

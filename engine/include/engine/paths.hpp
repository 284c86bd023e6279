#pragma once

// The station's network paths. So far: the server addresses named by a
// session description's candidate lines.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine::paths {

struct SocketAddrV4 {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;

    std::string to_string() const;
    bool operator==(const SocketAddrV4&) const = default;
};

// The IPv4 connection address and port of every "a=candidate:" line, in line
// order, duplicates kept; lines that do not parse and IPv6 candidates are skipped.
std::vector<SocketAddrV4> candidate_addrs(std::string_view sdp);

}  // namespace engine::paths

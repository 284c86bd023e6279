#include "engine/paths.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <optional>

namespace engine::paths {
namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// One optional leading '+', then decimal digits only, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

std::string SocketAddrV4::to_string() const {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]) + ":" + std::to_string(port);
}

std::vector<SocketAddrV4> candidate_addrs(std::string_view sdp) {
    constexpr std::string_view kPrefix = "a=candidate:";
    std::vector<SocketAddrV4> out;
    while (!sdp.empty()) {
        const std::size_t nl = sdp.find('\n');
        std::string_view line = sdp.substr(0, nl);
        sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
        line = trim(line);
        if (line.substr(0, kPrefix.size()) != kPrefix) continue;
        line.remove_prefix(kPrefix.size());

        std::array<std::string_view, 6> tokens;
        std::size_t count = 0;
        while (count < tokens.size()) {
            while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
            if (line.empty()) break;
            std::size_t end = 0;
            while (end < line.size() && !is_space(line[end])) ++end;
            tokens[count++] = line.substr(0, end);
            line.remove_prefix(end);
        }
        if (count < 6) continue;

        // Textual IPv4 only; an IPv6 address fails this parse and is skipped as well.
        const std::string address(tokens[4]);
        in_addr a{};
        if (inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
        const auto port = parse_port(tokens[5]);
        if (!port) continue;
        SocketAddrV4 addr;
        std::memcpy(addr.ip.data(), &a.s_addr, 4);
        addr.port = *port;
        out.push_back(addr);
    }
    return out;
}

}  // namespace engine::paths

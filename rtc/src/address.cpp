/*
 * Converts between textual socket addresses and the fixed 16-byte form with port and family flag.
 * Parsing splits host from port, then tries the host as IPv4 and as IPv6; names are not resolved.
 */
#include "rtc/address.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "base/host_port.hpp"

namespace rtc {

SocketAddr SocketAddr::v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
    SocketAddr a;
    // The other 12 bytes stay zero, so the defaulted comparison over all 16 bytes holds for equal
    // IPv4 addresses.
    std::memcpy(a.ip_.data(), ip.data(), 4);
    a.port_ = port;
    return a;
}

SocketAddr SocketAddr::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port) {
    SocketAddr a;
    a.ip_ = ip;
    a.port_ = port;
    a.v6_ = true;
    return a;
}

std::optional<SocketAddr> SocketAddr::parse_ip(std::string_view ip, std::uint16_t port) {
    // Textual IPv6 addresses are shorter than this; the copy below supplies the terminating NUL
    // that inet_pton needs.
    if (ip.size() > 64) return std::nullopt;
    std::string text(ip);
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return v4({bytes[0], bytes[1], bytes[2], bytes[3]}, port);
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return v6(bytes, port);
    return std::nullopt;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
    const auto split = base::split_host_port(text);
    if (!split || !split->port) return std::nullopt;
    const auto port = base::parse_port(*split->port, base::ZeroPort::Allowed);
    if (!port) return std::nullopt;
    return parse_ip(split->host, *port);
}

std::string SocketAddr::ip_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6_ ? AF_INET6 : AF_INET, ip_.data(), buf, sizeof buf);
    return buf;
}

std::string SocketAddr::to_string() const {
    // The brackets keep the port's colon apart from those inside an IPv6 address.
    if (v6_) return "[" + ip_string() + "]:" + std::to_string(port_);
    return ip_string() + ":" + std::to_string(port_);
}

}  // namespace rtc

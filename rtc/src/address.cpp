#include "rtc/address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace rtc {

SocketAddr SocketAddr::v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
    SocketAddr a;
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
    if (ip.size() > 64) return std::nullopt;
    std::string text(ip);
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return v4({bytes[0], bytes[1], bytes[2], bytes[3]}, port);
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return v6(bytes, port);
    return std::nullopt;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
    std::string_view host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty())
        return std::nullopt;
    return parse_ip(host, port);
}

std::string SocketAddr::ip_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6_ ? AF_INET6 : AF_INET, ip_.data(), buf, sizeof buf);
    return buf;
}

std::string SocketAddr::to_string() const {
    if (v6_) return "[" + ip_string() + "]:" + std::to_string(port_);
    return ip_string() + ":" + std::to_string(port_);
}

}  // namespace rtc

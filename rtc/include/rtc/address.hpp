#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rtc {

// An IP address (IPv4 or IPv6) with a UDP port, as plain bytes in network order.
class SocketAddr {
  public:
    SocketAddr() = default;
    static SocketAddr v4(std::array<std::uint8_t, 4> ip, std::uint16_t port);
    static SocketAddr v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port);
    // "1.2.3.4:5" or "[::1]:5".
    static std::optional<SocketAddr> parse(std::string_view text);
    // An address without port in textual form ("1.2.3.4", "::1").
    static std::optional<SocketAddr> parse_ip(std::string_view ip, std::uint16_t port);

    bool is_v4() const { return !v6_; }
    bool is_v6() const { return v6_; }
    std::uint16_t port() const { return port_; }
    void set_port(std::uint16_t port) { port_ = port; }
    // 4 bytes for IPv4, 16 for IPv6.
    const std::uint8_t* ip_bytes() const { return ip_.data(); }
    std::size_t ip_size() const { return v6_ ? 16 : 4; }

    std::string ip_string() const;
    std::string to_string() const;

    bool operator==(const SocketAddr&) const = default;
    auto operator<=>(const SocketAddr&) const = default;

  private:
    std::array<std::uint8_t, 16> ip_{};
    std::uint16_t port_ = 0;
    bool v6_ = false;
};

}  // namespace rtc

template <>
struct std::hash<rtc::SocketAddr> {
    std::size_t operator()(const rtc::SocketAddr& a) const noexcept {
        std::size_t h = a.port() * 1000003u + (a.is_v6() ? 7 : 0);
        for (std::size_t i = 0; i < a.ip_size(); ++i) h = h * 131 + a.ip_bytes()[i];
        return h;
    }
};

/*
 * Cuts an address text into host and port without copying, and turns a port's text into a number.
 * The parts are views into the caller's text, which must outlive them.
 */
#include "base/host_port.hpp"

#include <charconv>

namespace base {

Result<HostPort, HostPortFault> split_host_port(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return HostPortFault::UnclosedBracket;
        // In "[::1]:9000" the bracket closes at 4, so three characters from 1 on give "::1".
        HostPort split{text.substr(1, close - 1), std::nullopt, true};
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return HostPortFault::JunkAfterBracket;
            split.port = after.substr(1);
        }
        return split;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return HostPort{text, std::nullopt, false};
    return HostPort{text.substr(0, colon), text.substr(colon + 1), false};
}

std::optional<std::uint16_t> parse_port(std::string_view text, ZeroPort zero) {
    std::uint16_t port = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, port);
    // "80x" stops short of the end; "65536" sets ec, as it does not fit 16 bits.
    if (ec != std::errc() || stop != end) return std::nullopt;
    if (port == 0 && zero == ZeroPort::Refused) return std::nullopt;
    return port;
}

}  // namespace base

#pragma once

// "host:port" taken apart. Each reader of an address keeps its own rules for what a host
// and a port may be and its own texts for what it refuses; only the splitting is shared.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace base {

struct HostPort {
    std::string_view host;                 // without the brackets of "[v6]:port"
    std::optional<std::string_view> port;  // the text after the separating colon, if any
    bool bracketed = false;

    bool operator==(const HostPort&) const = default;
};

enum class HostPortFault : std::uint8_t {
    UnclosedBracket,   // "[::1"
    JunkAfterBracket,  // "[::1]x"
};

// Splits after the "]" of a text that starts with "[", otherwise at the last colon; an
// unbracketed host may so keep colons of its own ("::1:80" is host "::1", port "80").
Result<HostPort, HostPortFault> split_host_port(std::string_view text);

enum class ZeroPort : std::uint8_t { Refused, Allowed };

// Decimal digits only, up to 65535: no sign, no spaces, not empty.
std::optional<std::uint16_t> parse_port(std::string_view text, ZeroPort zero);

}  // namespace base

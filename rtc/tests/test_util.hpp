/*
 * Decodes hex text into bytes for tests, dropping an odd last digit.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace rtc::test {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    auto nibble = [](char c) {
        // Setting bit 0x20 lowers a letter, so 'F' and 'f' both give 15.
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

}  // namespace rtc::test

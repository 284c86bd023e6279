/*
 * Small parsing helpers over string views that copy no text: the pieces split_blank returns point
 * into the caller's buffer, which must outlive them.
 */
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace rtc::text {

template <class T>
std::optional<T> parse_uint(std::string_view s) {
    T v{};
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Both tests are needed: with a 16-bit T, "70000" overflows and sets ec, while "12x" reads 12
    // but stops before the end.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits at runs of blanks and tabs.
inline std::vector<std::string_view> split_blank(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

inline bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace rtc::text

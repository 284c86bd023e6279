#pragma once

// Small text helpers every module shares: UTF-8 well-formedness, trimming, and the
// words for a system error.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace text {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short).
std::size_t utf8_sequence_length(std::string_view s);

// True when all of the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

inline constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// `s` without the characters of `blanks` at either end.
std::string_view trim(std::string_view s, std::string_view blanks = kWhitespace);

// The system's words for an errno value, such as "Connection refused".
std::string errno_text(int err);

}  // namespace text

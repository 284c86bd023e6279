#pragma once

// Small text helpers every module shares: UTF-8 well-formedness, trimming, the words for a
// system error, and the nesting limit of JSON read from outside.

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

// Arrays and objects in JSON from outside (files, request and answer bodies) nest at most this
// deep, the outermost value counting as one: every document of the system stays far below it,
// and readers that walk a document recursively stay far from the end of their stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of the JSON text `json` nest no deeper than `max_depth`.
// Brackets inside strings do not count; the text is not otherwise checked.
bool json_nesting_within(std::string_view json, std::size_t max_depth = kMaxJsonDepth);

}  // namespace text

#pragma once

// Small text helpers every module shares: UTF-8 well-formedness, trimming, role names, the
// characters kept out of names, the words for a system error, and the limits of JSON read from
// outside.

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

// `utf8` without characters of the Unicode White_Space property at either end (tab, line feed,
// space, no-break space, U+2028, the ideographic space, ...). Whole encodings only: a stray byte
// is never trimmed, so text that is not UTF-8 is trimmed safely too.
std::string_view trim_white_space(std::string_view utf8);

// Equal byte for byte once A-Z are folded to a-z; no other character folds.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Whether the role name `wanted`, as a station, an operator or an editor gives it, names the role
// called `name` in a show: `wanted` trimmed of white space, then equal to `name` ignoring ASCII
// case. The one comparison of role names: the role lookup, the show rules and the role editor
// all use it, so no two of them can take two names for one role, or one name for two.
bool role_name_matches(std::string_view name, std::string_view wanted);

// Characters a name must not carry to the media server and every phone: control characters (C0,
// DEL, C1), which cut a name short or break a line; the line and paragraph separators, which
// break a line too; and the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), which reverse or reorder the text shown after the name.
bool is_kept_out_of_names(char32_t c);

// `utf8` without the characters of `is_kept_out_of_names`; bytes that are not UTF-8 stay as they
// are.
std::string without_characters_kept_out_of_names(std::string_view utf8);

// The system's words for an errno value, such as "Connection refused".
std::string errno_text(int err);

// Arrays and objects in JSON from outside (files, request and answer bodies) nest at most this
// deep, the outermost value counting as one: every document of the system stays far below it,
// and readers that walk a document recursively stay far from the end of their stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of the JSON text `json` nest no deeper than `max_depth`.
// Brackets inside strings do not count; the text is not otherwise checked.
bool json_nesting_within(std::string_view json, std::size_t max_depth = kMaxJsonDepth);

// Whether the strings of the JSON text `json` keep JSON's own rules, which some readers let go:
// no raw control character, only the escapes JSON defines, and every \u escape of a UTF-16
// surrogate half of a pair (a high surrogate followed at once by an escaped low one; a lone half
// names no character). A string cut short by the end of the text counts as kept. The text is not
// otherwise checked.
bool json_strings_well_formed(std::string_view json);

}  // namespace text

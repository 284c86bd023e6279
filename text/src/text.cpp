/*
 * Checks and trims text byte by byte, without allocating except where a new string is returned.
 * The UTF-8 side rests on utf8_sequence_length: validation and name filtering step through the
 * text by the length it gives, and decode relies on it having accepted the sequence. Role names
 * are compared by trimming Unicode white space and then folding ASCII letters. The two JSON scans
 * are independent single passes that track only whether they are inside a string, so they can
 * judge text no parser has seen.
 */
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace text {

namespace {

// The UTF-8 encodings of every character with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpaceCharacters{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Gives the byte length of the character found, 0 for none. No UTF-8 encoding is a prefix of
// another, so the order of the table does not matter.
std::size_t leading_white_space(std::string_view s) {
    for (std::string_view w : kWhiteSpaceCharacters)
        if (s.starts_with(w)) return w.size();
    return 0;
}

// Compares whole encodings from the end: a lone 0x85 does not match U+0085, which is C2 85.
std::size_t trailing_white_space(std::string_view s) {
    for (std::string_view w : kWhiteSpaceCharacters)
        if (s.ends_with(w)) return w.size();
    return 0;
}

constexpr char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The code point of the well-formed sequence of `length` bytes at the start of `s`.
char32_t decode(std::string_view s, std::size_t length) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (length == 1) return b0;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    char32_t cp = b0 & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    return cp;
}

// The value of the four hexadecimal digits at `s[at]`, or -1.
long hex4(std::string_view s, std::size_t at) {
    // Too few characters and a wrong digit both give -1; the caller tells them apart by the text's
    // length.
    if (at + 4 > s.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len;
    std::uint32_t cp;
    if (b0 < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, so the range starts at C2 and two-byte sequences
    // need no check for them below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 AF decodes to 0x2F, ED A0 80 to the
    // surrogate 0xD800 and F4 90 80 80 to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

bool is_valid_utf8(std::string_view s) {
    while (!s.empty()) {
        const std::size_t len = utf8_sequence_length(s);
        // The text is not empty here, so 0 can only mean a malformed sequence; without this return
        // the loop would never advance.
        if (len == 0) return false;
        s.remove_prefix(len);
    }
    return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    return is_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view trim(std::string_view s, std::string_view blanks) {
    const auto first = s.find_first_not_of(blanks);
    // Text made only of blanks must leave here, since substr would throw for a start of npos.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string_view trim_white_space(std::string_view utf8) {
    while (const std::size_t n = leading_white_space(utf8)) utf8.remove_prefix(n);
    while (const std::size_t n = trailing_white_space(utf8)) utf8.remove_suffix(n);
    return utf8;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold_ascii(x) == fold_ascii(y);
           });
}

// Only `wanted` is trimmed. A `name` with white space at an end therefore matches nothing, not
// even itself, which parse_show_json uses to refuse such roles.
bool role_name_matches(std::string_view name, std::string_view wanted) {
    return equals_ignore_ascii_case(name, trim_white_space(wanted));
}

bool is_kept_out_of_names(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||       // control characters
           c == 0x2028 || c == 0x2029 ||                 // line and paragraph separators
           c == 0x061C || c == 0x200E || c == 0x200F ||  // marks
           (c >= 0x202A && c <= 0x202E) ||               // embeddings and overrides
           (c >= 0x2066 && c <= 0x2069);                 // isolates
}

std::string without_characters_kept_out_of_names(std::string_view utf8) {
    std::string kept;
    kept.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t valid = utf8_sequence_length(utf8);
        // A byte that starts no valid sequence is kept and stepped over alone, so the scan picks
        // up again at the next character.
        const std::size_t length = valid == 0 ? 1 : valid;
        if (valid == 0 || !is_kept_out_of_names(decode(utf8, length)))
            kept.append(utf8.substr(0, length));
        utf8.remove_prefix(length);
    }
    return kept;
}

std::string errno_text(int err) {
    // strerror_r's GNU form: the text may or may not be in the buffer given.
    char buffer[256];
    return strerror_r(err, buffer, sizeof buffer);
}

bool json_nesting_within(std::string_view json, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Stops at the first bracket too deep: with a limit of 1, "[[1]]" fails at its second
            // bracket.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closing brackets are not matched by kind, and surplus ones are ignored so that the
            // unsigned depth cannot wrap: "]]]}}}[" ends at depth 1.
            --depth;
        }
    }
    return true;
}

bool json_strings_well_formed(std::string_view json) {
    constexpr std::string_view escaped = "\"\\/bfnrt";
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c == '"') {
            in_string = false;
        } else if (c == '\\' && i + 1 < json.size()) {
            if (json[++i] != 'u') {
                if (escaped.find(json[i]) == std::string_view::npos) return false;
                continue;  // the escaped character cannot end the string
            }
            const long unit = hex4(json, i + 1);
            // `i` stands on the 'u' and the digits at i + 1 to i + 4. If all four places exist, -1
            // means a wrong digit; otherwise the text ended within the escape, which is let
            // through.
            if (unit < 0 && i + 4 < json.size()) return false;  // not four hexadecimal digits
            // A low half after its high half is skipped together with it below, so one met here
            // stands alone.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const bool escape_follows =
                    i + 6 < json.size() && json[i + 5] == '\\' && json[i + 6] == 'u';
                const long low = escape_follows ? hex4(json, i + 7) : -1;
                // The -1 fails as well, so a high half with no complete escape after it is
                // refused, even at the end of the text.
                if (low < 0xDC00 || low > 0xDFFF) return false;
                i += 10;  // both escapes
            } else if (unit >= 0) {
                i += 4;
            }
        }
    }
    return true;
}

}  // namespace text

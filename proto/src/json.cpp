/*
 * Turns JSON text into a tree of Value and writes values back as JSON text, and also builds the
 * wording of reading errors. Parser descends recursively from parse_value; each step moves pos_
 * forward and returns false on failure, and the first failure recorded is the one error() later
 * reports with line and column. finish() must follow the outermost value to refuse leftover text.
 * Writer appends straight to its output string. Both float formats rest on `shortest`, which
 * supplies the digits and the decimal exponent.
 */
#include "json.hpp"

#include "proto/debug_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/text.hpp"

namespace proto {

Error::Error(std::string message, std::size_t line, std::size_t column)
    : text_(std::move(message)), message_size_(text_.size()), line_(line), column_(column) {
    text_ += " at line ";
    text_ += std::to_string(line);
    text_ += " column ";
    text_ += std::to_string(column);
}

// Works byte by byte; bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable and
// invalid bytes are not repaired.
std::string debug_quoted(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out += "\\u{";
                    if (b >= 0x10) out.push_back(digits[b >> 4]);
                    out.push_back(digits[b & 0xF]);
                    out.push_back('}');
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace proto

namespace proto::json {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for anything but a hex digit, which read_hex4 tests for before using the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in one to four bytes: 0x20AC becomes E2 82 AC. Surrogates are not checked
// here; parse_string has refused or combined them before the call.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Shortest round-trip digits of a value and its decimal exponent:
// value = 0.d1d2d3... is not used; instead value = d1.d2d3... x 10^exp10.
struct Decimal {
    std::string digits;  // no sign, no leading zeros (except "0" for zero)
    int exp10 = 0;       // exponent of the first digit
    bool negative = false;
};

// Takes the digits apart from to_chars' scientific form: 1250 prints as 1.25e+03 and becomes
// digits "125" with exp10 3. The value must be finite, as infinity and NaN have no exponent to
// find; both callers sort those out first. It is a template because a float and a double of the
// same value can have different shortest digits.
template <class F>
Decimal shortest(F value) {
    std::array<char, 64> buf{};
    auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    Decimal d;
    if (!text.empty() && text[0] == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits.push_back(c);
    }
    int exp = 0;
    // from_chars takes a minus sign but not a plus, so a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exp);
    d.exp10 = exp;
    return d;
}

}  // namespace

// Never uses an exponent and gives every finite value a decimal point, so it cannot be mistaken
// for an integer: 1250 gives 1250.0, and 1e20 is written out with all its zeros.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const Decimal d = shortest(value);
    std::string out = d.negative ? "-" : "";
    const int len = static_cast<int>(d.digits.size());
    const int point = d.exp10 + 1;  // digits before the decimal point
    // Below one, zeros fill the gap after the point: 0.05 has digits "5" and exp10 -2, so point is
    // -1 and one zero goes in.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    } else if (point >= len) {
        out += d.digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else {
        out += std::string_view(d.digits).substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += std::string_view(d.digits).substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Words a value the way invalid_type and invalid_value take it as `found`. Scalars show their
// content; arrays and objects are only named, which keeps the message short however large they
// are.
std::string describe(const Value& v) {
    switch (v.kind) {
        case Kind::Null:
            return "unit value";
        case Kind::Bool:
            return v.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::UInt:
            return "integer `" + std::to_string(v.uint) + "`";
        case Kind::Int:
            return "integer `" + std::to_string(v.sint) + "`";
        case Kind::Float:
            return "floating point `" + float_text(v.real) + "`";
        case Kind::String:
            return "string " + debug_quoted(v.text);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

// The wording follows the count: one name stands alone, two are joined by "or", and three or more
// become "one of `a`, `b`, `c`". `names` must point to at least `count` entries.
std::string unknown_variant(std::string_view found, const std::string_view* names,
                            std::size_t count) {
    std::string out = "unknown variant `" + std::string(found) + "`, ";
    if (count == 0) return out + "there are no variants";
    out += "expected ";
    if (count == 1) return out + "`" + std::string(names[0]) + "`";
    if (count == 2) {
        return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    }
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += "`";
        out += names[i];
        out += "`";
    }
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

// Only 1 takes the singular, so 0 gives "0 elements in sequence".
std::string elements_in_sequence(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// ---- Parser ----

void Parser::skip_whitespace() {
    // Only these four characters count as white space in JSON; any other is left for the next step
    // to refuse.
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

bool Parser::eat(char c) {
    // The at_end() test keeps pos_ from moving past the end whatever peek() returns there.
    if (peek() == c && !at_end()) {
        ++pos_;
        return true;
    }
    return false;
}

// Keeps the first message and its position, so callers higher up can fail again without hiding the
// cause. It returns false in every case, which lets a parse step end with `return fail(...)`.
bool Parser::fail(std::string message) {
    if (message_.empty()) {
        message_ = std::move(message);
        error_pos_ = pos_;
    }
    return false;
}

Error Parser::error() const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = std::min(error_pos_, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error(message_, line, end - line_start);
}

bool Parser::expect(char c, const char* what) {
    skip_whitespace();
    if (at_end()) return fail(std::string("EOF while parsing ") + what);
    // pos_ stays in front of the wrong character, so the reported column does not include it.
    if (text_[pos_] != c) return fail(std::string("expected `") + c + "`");
    ++pos_;
    return true;
}

// Refuses a second value or stray text, as in "1 2". The step forward makes the column include the
// first extra byte.
bool Parser::finish() {
    skip_whitespace();
    if (!at_end()) {
        ++pos_;
        return fail("trailing characters");
    }
    return true;
}

// Chooses the kind by the first character. `out` should be a fresh Value, because strings, items
// and members are appended to it, and after a failure it may be half filled. `depth` is the number
// of containers already around this value.
bool Parser::parse_value(Value& out, int depth) {
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    switch (text_[pos_]) {
        case '{':
        case '[':
            return parse_container(out, depth + 1);
        case '"':
            ++pos_;
            out.kind = Kind::String;
            return parse_string(out.text);
        case 't':
            out.kind = Kind::Bool;
            out.boolean = true;
            return parse_literal("true");
        case 'f':
            out.kind = Kind::Bool;
            out.boolean = false;
            return parse_literal("false");
        case 'n':
            out.kind = Kind::Null;
            return parse_literal("null");
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) return parse_number(out);
            ++pos_;
            return fail("expected value");
    }
}

// Does not look at what follows the word: "truex" passes here and is refused by the container or
// by finish(), which finds the x.
bool Parser::parse_literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) return fail("EOF while parsing a value");
        if (text_[pos_] != c) {
            ++pos_;
            return fail("expected ident");
        }
        ++pos_;
    }
    return true;
}

bool Parser::parse_container(Value& out, int depth) {
    // Each nested container adds stack frames, so this bound keeps deeply nested input from
    // exhausting the stack.
    if (depth > max_depth) {
        ++pos_;
        return fail("recursion limit exceeded");
    }
    const bool object = text_[pos_] == '{';
    ++pos_;
    const char close = object ? '}' : ']';
    const char* what = object ? "an object" : "a list";
    out.kind = object ? Kind::Object : Kind::Array;
    skip_whitespace();
    if (eat(close)) return true;
    for (;;) {
        skip_whitespace();
        if (object) {
            if (at_end()) return fail("EOF while parsing an object");
            if (text_[pos_] != '"') {
                ++pos_;
                return fail("key must be a string");
            }
            ++pos_;
            // Members keep the order of the text and repeated keys are not merged: {"a":1,"a":2}
            // yields two entries. The reference stays valid during the recursion, since only
            // m.value grows until the next round.
            Member& m = out.members.emplace_back();
            if (!parse_string(m.key)) return false;
            if (!expect(':', what)) return false;
            if (!parse_value(m.value, depth)) return false;
        } else {
            if (!parse_value(out.items.emplace_back(), depth)) return false;
        }
        skip_whitespace();
        if (at_end()) return fail(std::string("EOF while parsing ") + what);
        const char c = text_[pos_++];
        if (c == close) return true;
        if (c != ',') return fail(std::string("expected `,` or `") + close + "`");
        skip_whitespace();
        // Catches "[1,]" here; otherwise the bracket would be reported as a missing value or a bad
        // key.
        if (peek() == close && !at_end()) return fail("trailing comma");
    }
}

// Expects pos_ just behind the opening quote and leaves it behind the closing one. Decoded bytes
// are appended to `out`, which serves for keys and values alike.
bool Parser::parse_string(std::string& out) {
    for (;;) {
        // Copy the run of bytes that need no attention in one go.
        std::size_t run = pos_;
        while (run < text_.size()) {
            const auto b = static_cast<unsigned char>(text_[run]);
            if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
            ++run;
        }
        out.append(text_.data() + pos_, run - pos_);
        pos_ = run;
        if (at_end()) return fail("EOF while parsing a string");
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b == '"') {
            ++pos_;
            return true;
        }
        if (b < 0x20) {
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (b >= 0x80) {
            // A length of 0 means that no valid UTF-8 sequence starts here, so strings that are
            // accepted hold valid UTF-8.
            const std::size_t len = text::utf8_sequence_length(text_.substr(pos_));
            if (len == 0) {
                ++pos_;
                return fail("invalid unicode code point");
            }
            out.append(text_.data() + pos_, len);
            pos_ += len;
            continue;
        }
        // A backslash escape.
        ++pos_;
        if (at_end()) return fail("EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto read_hex4 = [this](std::uint32_t& cp) {
                    // pos_ never exceeds the size, so the subtraction cannot wrap. A cut-off
                    // escape moves to the end of the text, where the error is then placed.
                    if (text_.size() - pos_ < 4) {
                        pos_ = text_.size();
                        return fail("EOF while parsing a string");
                    }
                    cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hex_value(text_[pos_++]);
                        if (h < 0) return fail("invalid escape");
                        cp = (cp << 4) | static_cast<std::uint32_t>(h);
                    }
                    return true;
                };
                std::uint32_t cp = 0;
                if (!read_hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("lone leading surrogate in hex escape");
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        return fail("unexpected end of hex escape");
                    }
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (!read_hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return fail("lone leading surrogate in hex escape");
                    }
                    // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return fail("invalid escape");
        }
    }
}

// Checks the JSON grammar by hand first, because from_chars alone would let through forms such as
// "01" or "1.". Non-negative integers become UInt, negative ones Int, and everything with a
// fraction or an exponent, or too large for 64 bits, Float.
bool Parser::parse_number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = eat('-');
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
        ++pos_;
        return fail("invalid number");
    }
    // Integer part: at most one leading zero.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    std::size_t int_digits = 0;
    // int_digits stays 0 for a leading zero, which the range estimate further down relies on.
    if (text_[pos_] == '0') {
        ++pos_;
        if (!at_end() && is_digit(text_[pos_])) {
            ++pos_;
            return fail("invalid number");
        }
    } else {
        while (!at_end() && is_digit(text_[pos_])) {
            const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying, as the product itself could wrap: 18446744073709551615
            // still fits, while the same number ending in 6 sets the flag. The digits are consumed
            // all the same and the number ends up as a Float.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            if (!overflow) magnitude = magnitude * 10 + d;
            ++int_digits;
            ++pos_;
        }
    }
    bool is_float = false;
    std::size_t leading_fraction_zeros = 0;
    if (!at_end() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (at_end() || !is_digit(text_[pos_])) {
            if (!at_end()) ++pos_;
            return fail(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        bool nonzero_seen = false;
        while (!at_end() && is_digit(text_[pos_])) {
            if (text_[pos_] != '0') nonzero_seen = true;
            if (!nonzero_seen) ++leading_fraction_zeros;
            ++pos_;
        }
    }
    long exponent = 0;
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        bool exp_negative = false;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            exp_negative = text_[pos_] == '-';
            ++pos_;
        }
        if (at_end() || !is_digit(text_[pos_])) {
            if (!at_end()) ++pos_;
            return fail(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        while (!at_end() && is_digit(text_[pos_])) {
            // Stops growing once it has six digits, so an endless exponent cannot overflow the
            // long, yet all its digits are consumed.
            if (exponent < 100000) exponent = exponent * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
    }
    if (!is_float && !overflow) {
        if (!negative) {
            out.kind = Kind::UInt;
            out.uint = magnitude;
            return true;
        }
        if (magnitude == 0) {  // "-0" is the integer zero
            out.kind = Kind::UInt;
            out.uint = 0;
            return true;
        }
        if (magnitude <= std::uint64_t{1} << 63) {
            out.kind = Kind::Int;
            // The lowest value has no positive counterpart in int64, so it cannot be made by
            // negation. One below it, -9223372036854775809, falls through to Float.
            out.sint = magnitude == std::uint64_t{1} << 63
                           ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(magnitude);
            return true;
        }
    }
    // Everything else is a 64-bit float, correctly rounded.
    double value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    auto res = std::from_chars(first, last, value);
    // from_chars gives the same code for too large and too small, so the decimal size decides:
    // 1e400 yields 1 + 400 = 401 and fails, 1e-400 yields 1 - 400 = -399 and becomes zero with its
    // sign kept.
    if (res.ec == std::errc::result_out_of_range) {
        // Out of range either way: too large is an error, too small is zero.
        const long magnitude10 = (int_digits > 0 ? static_cast<long>(int_digits)
                                                 : -static_cast<long>(leading_fraction_zeros)) +
                                 exponent;
        if (magnitude10 > 0) return fail("number out of range");
        value = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != last) {
        return fail("invalid number");
    }
    out.kind = Kind::Float;
    out.real = value;
    return true;
}

// ---- Writer ----

void Writer::string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    // Start of the bytes not copied yet. They are flushed in one piece before each replacement and
    // at the end, so text that needs no change is copied once as a whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80) {
            // Text from outside may be any bytes; a reader refuses the whole message for one
            // bad sequence, so each byte that starts none becomes U+FFFD.
            const std::size_t len = text::utf8_sequence_length(s.substr(i));
            if (len > 0) {
                // One less than the length, because the loop's own step covers the last byte.
                i += len - 1;
                continue;
            }
            out_.append(s.data() + run, i - run);
            run = i + 1;
            out_ += "\xEF\xBF\xBD";
            continue;
        }
        // 0x7F passes unescaped, unlike in debug_quoted, since JSON only demands escapes below
        // 0x20.
        if (b >= 0x20 && b != '"' && b != '\\') continue;
        out_.append(s.data() + run, i - run);
        run = i + 1;
        switch (b) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\r':
                out_ += "\\r";
                break;
            default:
                out_ += "\\u00";
                out_.push_back(hex[b >> 4]);
                out_.push_back(hex[b & 0xF]);
        }
    }
    out_.append(s.data() + run, s.size() - run);
    out_.push_back('"');
}

// The longest value has 20 digits, so the buffer is large enough and to_chars cannot fail.
void Writer::uint(std::uint64_t v) {
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out_.append(buf.data(), res.ptr);
}

// JSON has no infinity or NaN, so those are written as null. Digits are sought for the float
// itself: 0.1f gives 0.1, where widening to double first would bring out a long tail of digits.
void Writer::f32(float v) {
    if (!std::isfinite(v)) {
        null();
        return;
    }
    // Shortest round-trip digits; plain notation for moderate exponents and
    // exponent form for very large and very small values.
    const Decimal d = shortest(v);
    if (d.negative) out_.push_back('-');
    const int len = static_cast<int>(d.digits.size());
    const int kk = d.exp10 + 1;  // value = 0.digits x 10^kk
    const int k = kk - len;      // value = digits x 10^k
    // Whole numbers up to 13 digits: 1500 has digits "15", kk 4 and k 2, so two zeros and ".0"
    // follow. 1e12 is still plain, 1e13 goes to the exponent form.
    if (k >= 0 && kk <= 13) {
        out_ += d.digits;
        out_.append(static_cast<std::size_t>(k), '0');
        out_ += ".0";
    } else if (kk > 0 && kk <= 13) {
        // The point falls among the digits: 12.5 has "125" and kk 2, so two digits go before it.
        out_.append(d.digits, 0, static_cast<std::size_t>(kk));
        out_.push_back('.');
        out_.append(d.digits, static_cast<std::size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        // Small values with at most five zeros behind the point: 0.00012 has kk -3 and gets three.
        // 0.000001 is still plain, 1e-7 is not.
        out_ += "0.";
        out_.append(static_cast<std::size_t>(-kk), '0');
        out_ += d.digits;
    } else {
        // One digit before the point, and no point at all for a single digit: 1.5e+20 but 1e-7.
        out_.push_back(d.digits[0]);
        if (len > 1) {
            out_.push_back('.');
            out_.append(d.digits, 1);
        }
        out_.push_back('e');
        // The plus is added by hand, since to_string writes only a minus.
        if (kk - 1 >= 0) out_.push_back('+');
        out_ += std::to_string(kk - 1);
    }
}

}  // namespace proto::json

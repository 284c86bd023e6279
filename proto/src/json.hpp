#pragma once

// The protocol's own JSON reader and writer. The reader keeps object entries in
// document order with duplicates, tells integers from floats, and reports the
// protocol's error texts; messages are decoded from its values afterwards.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/result.hpp"

namespace proto::json {

struct Member;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Value {
    Kind kind = Kind::Null;
    union {
        bool boolean;
        std::uint64_t uint;  // a non-negative integer
        std::int64_t sint;   // a negative integer
        double real;         // any other number
    };
    std::string text;             // String
    std::vector<Value> items;     // Array
    std::vector<Member> members;  // Object, in document order

    Value();
};

struct Member {
    std::string key;
    Value value;
};

// Defined once Member is complete: the members vector needs it.
inline Value::Value() : uint(0) {}

// How a reading error describes the value it found: "integer `5`", "map", ...
std::string describe(const Value& v);
// Rust-style shortest float text, always with a decimal point ("5.0", "1000.0").
std::string float_text(double d);

// Error texts of the reader.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, const std::string_view* names,
                            std::size_t count);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
// "{n} elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

// Arrays and objects nest at most this deep, the outermost value counting as one.
inline constexpr int max_depth = 127;

// One pass over a text. The caller reads the outermost value itself when it
// needs to act while reading (the message tag), and the rest through
// parse_value.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    void skip_whitespace();
    bool at_end() const { return pos_ >= text_.size(); }
    // The next byte, or 0 at the end.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void advance() { ++pos_; }
    bool eat(char c);

    // Reads one value whose containers start at nesting depth `depth` + 1.
    bool parse_value(Value& out, int depth);
    bool parse_string(std::string& out);
    // Expects `c` after optional whitespace.
    bool expect(char c, const char* what);
    // After the whole value: only whitespace may follow.
    bool finish();

    // Records an error at the current position; returns false for chaining.
    bool fail(std::string message);
    bool failed() const { return !message_.empty(); }
    Error error() const;

  private:
    bool parse_number(Value& out);
    bool parse_literal(std::string_view word);
    bool parse_container(Value& out, int depth);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t error_pos_ = 0;
    std::string message_;
};

// Appends compact JSON to a string.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    void raw(char c) { out_.push_back(c); }
    void raw(std::string_view s) { out_.append(s); }
    void string(std::string_view s);
    void key(std::string_view k) {
        string(k);
        out_.push_back(':');
    }
    void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
    void uint(std::uint64_t v);
    void f32(float v);
    void null() { raw("null"); }

  private:
    std::string& out_;
};

}  // namespace proto::json

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace proto {

// A reading error: the reader's message followed by the place where the reader stood.
class Error {
  public:
    Error(std::string message, std::size_t line, std::size_t column);

    // The full display text, "<message> at line <l> column <c>".
    const std::string& what() const { return text_; }
    // The message without the position suffix.
    std::string_view message() const { return std::string_view(text_).substr(0, message_size_); }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

    bool operator==(const Error&) const = default;

  private:
    std::string text_;
    std::size_t message_size_;
    std::size_t line_;
    std::size_t column_;
};

inline std::string to_string(const Error& e) {
    return e.what();
}

// Either a value or an Error, shaped like std::expected<T, Error>.
template <class T>
class Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

    bool operator==(const Result&) const = default;

  private:
    std::variant<T, Error> v_;
};

}  // namespace proto

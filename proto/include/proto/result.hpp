#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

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

// Either a value or the Error that took its place.
template <class T>
using Result = base::Result<T, Error>;

}  // namespace proto

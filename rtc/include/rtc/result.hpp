#pragma once

#include <string>
#include <utility>
#include <variant>

namespace rtc {

// The text of a failure, reported to the caller as a value.
struct Error {
    std::string text;

    bool operator==(const Error&) const = default;
};

// Either a value or an Error, shaped like std::expected<T, Error>.
template <class T>
class [[nodiscard]] Result {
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

  private:
    std::variant<T, Error> v_;
};

// Success without a value.
struct Ok {
    bool operator==(const Ok&) const = default;
};
using Status = Result<Ok>;

inline Error fail(std::string text) {
    return Error{std::move(text)};
}

}  // namespace rtc

#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// Either a value or the error that took its place, shaped like std::expected<T, E>. Each
// module names its own error type once: `template <class T> using Result = base::Result<T, Error>`.
template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Where value and error have one type, only failure() can tell them apart.
    Result(E error) requires(!std::is_same_v<T, E>)
        : v_(std::in_place_index<1>, std::move(error)) {}
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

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

    const E& error() const { return std::get<1>(v_); }

    bool operator==(const Result&) const = default;

  private:
    Result(std::in_place_index_t<1> tag, E error) : v_(tag, std::move(error)) {}

    std::variant<T, E> v_;
};

}  // namespace base

#pragma once

#include <string>
#include <utility>
#include <variant>

namespace engine {

// A value or the text of what went wrong, shaped like std::expected<T, std::string>.
template <class T>
class Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(std::string text) { return Result(Tag{}, std::move(text)); }

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const std::string& error() const { return std::get<1>(v_); }

  private:
    struct Tag {};
    Result(Tag, std::string text) : v_(std::in_place_index<1>, std::move(text)) {}
    std::variant<T, std::string> v_;
};

}  // namespace engine

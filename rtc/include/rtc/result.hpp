#pragma once

#include <string>
#include <utility>

#include "base/result.hpp"

namespace rtc {

// The text of a failure, reported to the caller as a value.
struct Error {
    std::string text;

    bool operator==(const Error&) const = default;
};

// Either a value or the Error that took its place.
template <class T>
using Result = base::Result<T, Error>;

// Success without a value.
struct Ok {
    bool operator==(const Ok&) const = default;
};
using Status = Result<Ok>;

inline Error fail(std::string text) {
    return Error{std::move(text)};
}

}  // namespace rtc

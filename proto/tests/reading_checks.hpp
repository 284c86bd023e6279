#pragma once

// Checks shared by the protocol's reading tests: a message or record read
// from text, and the error text a failed reading gives (without its position).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "proto/proto.hpp"

namespace proto_test {

// Messages read through their own from_json, records through record_from_json.
template <class T>
proto::Result<T> read(std::string_view text) {
    if constexpr (requires { T::from_json(text); }) {
        return T::from_json(text);
    } else {
        return proto::record_from_json<T>(text);
    }
}

template <class T>
std::string error_message(const proto::Result<T>& r) {
    return r ? std::string("<read without error>") : std::string(r.error().message());
}

struct ErrorCase {
    std::string text;
    std::string error;
};

template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_message(read<T>(c.text)), c.error);
    }
}

template <class T>
void expect_reads(const std::string& text, const T& expected) {
    SCOPED_TRACE(text);
    auto r = read<T>(text);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(*r, expected);
}

}  // namespace proto_test

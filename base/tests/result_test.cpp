/*
 * Runs the result type through construction, access, moving and comparison, once for each of three
 * error types. The typed tests reach an error only through Shape, which makes one from a text and
 * reads the text back, so one test body serves them all. A last test covers the case where value
 * and error share a type.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

namespace {

// The error shapes the modules use: one with a position and no default (the protocol's
// reader), a plain aggregate (the WebRTC session) and a bare text (the engine).
class Located {
  public:
    // With this constructor there is no default one, so a Result that default-constructed its
    // error would not compile here.
    Located(std::string message, std::size_t line) : message_(std::move(message)), line_(line) {}
    const std::string& message() const { return message_; }
    bool operator==(const Located&) const = default;

  private:
    std::string message_;
    std::size_t line_;
};
struct Plain {
    std::string text;
    bool operator==(const Plain&) const = default;
};

// Declared without a body: an error type added to the list without its own specialisation fails to
// compile.
template <class E>
struct Shape;
template <>
struct Shape<Located> {
    // The line is the same for each error made, so two of them differ only by text.
    static Located make(std::string text) { return Located(std::move(text), 3); }
    static std::string text(const Located& e) { return e.message(); }
};
template <>
struct Shape<Plain> {
    static Plain make(std::string text) { return Plain{std::move(text)}; }
    static std::string text(const Plain& e) { return e.text; }
};
template <>
struct Shape<std::string> {
    static std::string make(std::string text) { return text; }
    static std::string text(const std::string& e) { return e; }
};

template <class E>
class ResultOfEveryErrorShape : public ::testing::Test {};
using ErrorShapes = ::testing::Types<Located, Plain, std::string>;
TYPED_TEST_SUITE(ResultOfEveryErrorShape, ErrorShapes);

// The value is a unique_ptr, which cannot be copied, so any copy inside Result would stop the
// build.
TYPED_TEST(ResultOfEveryErrorShape, HoldsAValueOrAnError) {
    using S = Shape<TypeParam>;
    using R = base::Result<std::unique_ptr<int>, TypeParam>;

    R value(std::make_unique<int>(7));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(static_cast<bool>(value));
    EXPECT_EQ(*value.value(), 7);
    // The first star opens the Result, the second the unique_ptr; the arrow below likewise reaches
    // the unique_ptr's own get().
    EXPECT_EQ(**value, 7);
    EXPECT_EQ(*value->get(), 7);
    const R& read = value;
    EXPECT_EQ(*read.value(), 7);
    // Taken from a temporary result, the value moves out.
    const std::unique_ptr<int> taken = std::move(value).value();
    EXPECT_EQ(*taken, 7);

    // An error converts on return; failure() says so in as many words.
    const auto fails = []() -> R { return S::make("no route"); };
    // Bound by reference, since the list's elements are const and cannot be copied.
    for (const R& error : {fails(), R::failure(S::make("no route"))}) {
        ASSERT_FALSE(error.has_value());
        EXPECT_FALSE(static_cast<bool>(error));
        EXPECT_EQ(S::text(error.error()), "no route");
    }
}

TYPED_TEST(ResultOfEveryErrorShape, ComparesWhatItHolds) {
    using S = Shape<TypeParam>;
    using R = base::Result<int, TypeParam>;
    EXPECT_EQ(R(1), R(1));
    EXPECT_NE(R(1), R(2));
    EXPECT_EQ(R::failure(S::make("a")), R::failure(S::make("a")));
    EXPECT_NE(R::failure(S::make("a")), R::failure(S::make("b")));
    // The variant compares which alternative it holds first, so a value never equals an error.
    EXPECT_NE(R(1), R::failure(S::make("a")));
}

TEST(Result, AValueOfTheErrorsOwnTypeIsAValueUnlessMadeAFailure) {
    using R = base::Result<std::string, std::string>;
    // Here the constructor from an error is ruled out by its constraint, so a plain string can
    // only become a value.
    const R value(std::string("ok"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "ok");
    const R failed = R::failure("refused");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "refused");
}

}  // namespace

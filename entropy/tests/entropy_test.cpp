#include "entropy/entropy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

TEST(Entropy, FillsEveryByteAndTwoReadsDiffer) {
    // 32 zero bytes from a working generator has a chance of 2^-256.
    std::array<std::uint8_t, 32> a{}, b{};
    ASSERT_TRUE(entropy::fill(a));
    ASSERT_TRUE(entropy::fill(b));
    EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
    EXPECT_NE(a, b);
    std::array<std::uint8_t, 0> none{};
    EXPECT_TRUE(entropy::fill(none));
}

TEST(Entropy, TextUsesOnlyTheAlphabetAndAllOfIt) {
    const std::string text = entropy::unpredictable_text(4000, "abc");
    ASSERT_EQ(text.size(), 4000u);
    std::map<char, int> seen;
    for (char c : text) ++seen[c];
    ASSERT_EQ(seen.size(), 3u);
    // Even draws: each letter near a third (far outside a fair draw's spread otherwise).
    for (const auto& [c, n] : seen) EXPECT_NEAR(n, 4000 / 3, 200) << c;
    EXPECT_EQ(entropy::unpredictable_text(0, "abc"), "");
    EXPECT_EQ(entropy::unpredictable_text(5, ""), "");
}

}  // namespace

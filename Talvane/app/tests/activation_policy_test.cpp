/*
 * Checks which activation policy the application should have for a given set of windows, and what
 * step to take when that differs from the policy in force. Both are functions of their arguments
 * alone, so the window lists are built from the constants below and no real window is needed.
 */
#include "app/activation_policy.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

// The flags go by position: panel, title bar, visible, minimized. So {false, true, false, true} is
// an ordinary titled window that counts for Regular although it is not visible.
constexpr WindowFacts shown{false, true, true, false};
constexpr WindowFacts hidden{false, true, false, false};
constexpr WindowFacts minimized{false, true, false, true};
constexpr WindowFacts popup{true, false, true, false};
constexpr WindowFacts untitled{false, false, true, false};
constexpr WindowFacts visiblePanel{true, true, true, false};

TEST(ActivationPolicy, RegularOnlyWhileATitledWindowIsShownOrMinimized) {
    struct Case {
        const char* what;
        std::vector<WindowFacts> windows;
        ActivationPolicy wanted;
    };
    const Case cases[] = {
        {"no windows", {}, ActivationPolicy::Accessory},
        {"one shown", {shown}, ActivationPolicy::Regular},
        {"main closed, director open", {hidden, shown}, ActivationPolicy::Regular},
        {"last closed", {hidden, hidden}, ActivationPolicy::Accessory},
        {"only window minimised", {minimized}, ActivationPolicy::Regular},
        {"tray popup open", {popup}, ActivationPolicy::Accessory},
        {"untitled window", {untitled}, ActivationPolicy::Accessory},
        {"panel with a title bar", {visiblePanel}, ActivationPolicy::Accessory},
    };
    for (const Case& c : cases) EXPECT_EQ(wantedActivationPolicy(c.windows), c.wanted) << c.what;
}

TEST(ActivationPolicy, ChangesAndActivatesOnlyWhenThePolicyMoves) {
    // Unchanged: nothing happens, and above all no activation.
    EXPECT_EQ(decideActivation({shown}, ActivationPolicy::Regular), ActivationStep{});
    // A default ActivationStep means no new policy and no activation. A hidden window wants
    // Accessory, which is already in force, so nothing is left to do.
    EXPECT_EQ(decideActivation({hidden}, ActivationPolicy::Accessory), ActivationStep{});
    // A window came: regular and to the front.
    EXPECT_EQ(decideActivation({shown}, ActivationPolicy::Accessory),
              (ActivationStep{ActivationPolicy::Regular, true}));
    // The last went: tray only, no activation.
    EXPECT_EQ(decideActivation({hidden, popup}, ActivationPolicy::Regular),
              (ActivationStep{ActivationPolicy::Accessory, false}));
}

}  // namespace
}  // namespace talvane

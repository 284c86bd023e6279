/*
 * Pins the wording, symbols and cancel rule for outgoing calls, the detail lines of calls and
 * pings, and the count of waiting calls. The functions are called directly with plain values, so
 * no window or application object is set up here.
 */
#include "shared/call_texts.hpp"

#include <gtest/gtest.h>

namespace talvane::shared_view {
namespace {

using namespace intercom_engine;

TEST(CallTexts, OutgoingCallTextsUseTheNameReportedWithTheState) {
    using S = OutgoingCallState;
    // The call is made to "Ana", while answered and declined carry "Ana B": the name in the state
    // wins where there is one. Cancelling is possible only while placing or ringing.
    const struct {
        OutgoingCallState state;
        const char* text;
        const char* symbol;
        bool cancellable;
    } cases[] = {
        {{S::placing{}}, "Calling Ana\u2026", "phone.arrow.up.right", true},
        {{S::ringing{}}, "Calling Ana\u2026", "phone.arrow.up.right", true},
        {{S::answered{"Ana B"}}, "Ana B picked up", "phone.connection", false},
        {{S::declined{"Ana B"}}, "Ana B can't talk right now", "phone.down", false},
        {{S::cancelled{}}, "Call cancelled", "phone.down", false},
        {{S::noAnswer{}}, "Ana didn't answer", "phone.down", false},
        {{S::unavailable{}}, "Ana isn't available", "phone.down", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outgoingCallText({"Ana", c.state}), QString::fromUtf8(c.text));
        EXPECT_EQ(outgoingCallSymbol(c.state), c.symbol);
        EXPECT_EQ(outgoingCallCancellable(c.state), c.cancellable);
    }
}

// A call joins both texts and drops an empty one with its separator; a ping shows the second text
// alone and falls back to the first.
TEST(CallTexts, CallAndPingDetails) {
    EXPECT_EQ(callDetail("Camera", std::string("Stage")), "Camera · Stage");
    EXPECT_EQ(callDetail("", std::nullopt), "");
    EXPECT_EQ(callDetail("", std::string("Stage")), "Stage");
    EXPECT_EQ(callDetail("Camera", std::string("")), "Camera");
    EXPECT_EQ(pingDetail("Camera", std::string("Stage")), "Stage");
    EXPECT_EQ(pingDetail("Camera", std::nullopt), "Camera");
    EXPECT_EQ(pingDetail("", std::nullopt), "");
}

TEST(CallTexts, CallsWaitingCountsInTheSingularAndPlural) {
    EXPECT_EQ(callsWaitingText(1), "1 call waiting");
    EXPECT_EQ(callsWaitingText(2), "2 calls waiting");
    EXPECT_EQ(callsWaitingText(12), "12 calls waiting");
}

}  // namespace
}  // namespace talvane::shared_view

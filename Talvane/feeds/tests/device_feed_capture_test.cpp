// The feed's device capture over a scripted capture backend: the saved channels it hands on,
// and the operator's sentence when the device refuses.

#include "feeds/device_feed_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/audio_fakes.hpp"

namespace talvane {
namespace {

using testing::FakeCaptureBackend;
using testing::StreamScript;

// Eight channels, far fewer than some cases below ask for, since the tests look at the numbers
// handed on and not at what the device has.
AudioInput mixer() {
    return AudioInput{7, "alsa_input.mixer", "Desk Mixer", 8, 48000};
}

::testing::AssertionResult asked(const StreamScript& script, const std::string& step) {
    // The step must match as a whole but may stand anywhere in the script; on failure the steps
    // that did run are listed.
    if (std::find(script.steps.begin(), script.steps.end(), step) != script.steps.end())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "no " << step << " among:";
    for (const auto& done : script.steps) failure << " " << done;
    return failure;
}

// Reads each result from the step the backend records, so the channels are checked after the
// narrowing in start.
TEST(DeviceFeedCapture, PassesSavedChannelsOnAndOnesNoDeviceHasAsChannel65535) {
    struct Case {
        const char* name;
        std::int64_t left;
        std::optional<std::int64_t> right;
        const char* channels;
    };
    // Mono shows as the same channel twice, so a negative left channel alone gives
    // "channels65535,65535". The 65535 and 65534 case shows that the top of the range passes
    // unchanged.
    const Case cases[] = {
        {"mono", 3, std::nullopt, "channels3,3"},
        {"pair", 0, 1, "channels0,1"},
        {"highest a device can have", 0xffff, 0xfffe, "channels65535,65534"},
        {"negative left", -1, std::nullopt, "channels65535,65535"},
        {"left past 16 bits", 0x10000, 2, "channels65535,2"},
        {"right past 32 bits", 1, std::int64_t{1} << 40, "channels1,65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script for each case keeps an earlier case's steps from satisfying this one, and
        // it is declared before the capture that uses it.
        StreamScript script;
        DeviceFeedCapture capture(std::make_unique<FakeCaptureBackend>(script, 48000));
        EXPECT_EQ(capture.start(mixer(), c.left, c.right), std::nullopt);
        EXPECT_TRUE(capture.isCapturing());
        EXPECT_TRUE(asked(script, c.channels));
        capture.stop();
        EXPECT_FALSE(capture.isCapturing());
    }
}

TEST(DeviceFeedCapture, AFailingStepIsTheOperatorsSentenceAndLeavesNothingRunning) {
    StreamScript script;
    // Failures are keyed by step. Left channel 2 without a right one asks for "channels2,2", and
    // the code set here comes back inside the sentence.
    script.failures["channels2,2"] = -10851;
    DeviceFeedCapture capture(std::make_unique<FakeCaptureBackend>(script, 48000));
    EXPECT_EQ(capture.start(mixer(), 2, std::nullopt),
              QStringLiteral("Couldn't pick channels (-10851)"));
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(script.live, 0);
}

}  // namespace
}  // namespace talvane

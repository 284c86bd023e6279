// The feed capture's set-up, channel mixing, block limit and rate conversion, through a fake
// stream and an engine entry that records what it was handed.

#include "audio/feed_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_fakes.hpp"
#include "engine_bindings/engine.hpp"

namespace talvane {
namespace {

using testing::EngineRecorder;
using testing::FakeAudioClock;
using testing::FakeCaptureBackend;
using testing::StreamScript;

// The last field stays 48000 in all the tests. Those that run at 44100 give that rate to the fake
// backend instead, and inputRate() then reports 44100, so the capture goes by what the backend
// reads and not by this record.
AudioInput mixer() {
    return AudioInput{7, "alsa_input.mixer", "Desk Mixer", 8, 48000};
}

// The fixture owns the script and the clock, and each test's capture is a local of the test body,
// so both outlive it. The tests change them after the capture is built and read the script's steps
// back, so they talk to the capture through these two members.
class FeedCaptureTest : public ::testing::Test {
  protected:
    // The recorder's calls are static and would carry over from one test to the next; the tests
    // that expect exactly one call depend on this reset.
    void SetUp() override { EngineRecorder::reset(); }

    // `rate` is what the backend reports for the device, and 0 stands for a rate that can't be
    // read. A script must be reset before this call and not after it, or the steps of building and
    // starting would be lost with it.
    std::unique_ptr<FeedCapture> makeCapture(double rate) {
        return std::make_unique<FeedCapture>(std::make_unique<FakeCaptureBackend>(script, rate),
                                             EngineRecorder::entry(), clock);
    }
    // A fatal assertion leaves only this helper, not the test that called it, so after a failed
    // start the test's own checks still run.
    void start(FeedCapture& capture, int left, std::optional<int> right) {
        auto error = capture.start(mixer(), left, right);
        ASSERT_FALSE(error) << error->description().toStdString();
    }
    // The frame count comes from `left` alone, so `right` must be at least as long. The callback
    // has to return 0 even after stop(), where the block is dropped.
    static void deliver(FeedCapture& capture, const std::vector<float>& left,
                        const std::vector<float>& right) {
        ASSERT_EQ(capture.inputCallback(left.data(), right.data(),
                                        static_cast<std::uint32_t>(left.size())),
                  0);
    }

    StreamScript script;
    FakeAudioClock clock;
};

TEST_F(FeedCaptureTest, ErrorTexts) {
    EXPECT_EQ(FeedCapture::CaptureError::unknownRate("Desk Mixer").description(),
              QStringLiteral("Couldn't read Desk Mixer's sample rate."));
    EXPECT_EQ(FeedCapture::CaptureError::failed("pick channels", -10851).description(),
              QStringLiteral("Couldn't pick channels (-10851)"));
}

// A text built by chained arg() calls would search the inserted name for placeholders too: with
// "Mic %1 rig" put in first, the code -5 would land inside the name and the text's own placeholder
// would stay unfilled.
TEST_F(FeedCaptureTest, ADeviceNameThatLooksLikeAPlaceholderIsTakenAsItStands) {
    for (const QString& name :
         {QStringLiteral("Mic %1 rig"), QStringLiteral("Mic %2 rig %L1"), QStringLiteral("100%")}) {
        script = StreamScript{};
        // A failure is keyed by the step's recorded text, for this step "device:" and the device's
        // second field. The value is the code that ends up in the message.
        script.failures["device:alsa_input.odd"] = -5;
        auto capture = makeCapture(48000);
        const auto error = capture->start(AudioInput{9, "alsa_input.odd", name, 2, 48000}, 0, 1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), "Couldn't open " + name + " (-5)");
    }
}

TEST_F(FeedCaptureTest, StartConfiguresTheDeviceInOrder) {
    auto capture = makeCapture(48000);
    // Set after the capture is built and before it starts, so the 5'000'000 read below can only
    // come from start().
    clock.now = 5'000'000;
    start(*capture, 2, 3);
    // The whole list is compared, so an added, missing or swapped step fails. The chosen channels
    // and the rate are part of the step texts; reading the rate leaves no step.
    EXPECT_EQ(script.steps,
              (std::vector<std::string>{"find", "create", "enableInput", "disableOutput",
                                        "device:alsa_input.mixer", "channels2,3", "format48000x2",
                                        "slice4096", "inputCallback", "initialize", "start"}));
    EXPECT_TRUE(capture->isRunning());
    EXPECT_TRUE(capture->isStereo());
    EXPECT_FALSE(capture->hasConverter());
    // The watchdog counts from the start.
    EXPECT_EQ(capture->lastRender(), 5'000'000u);
}

TEST_F(FeedCaptureTest, OneChannelIsMappedTwiceAndPassedUnchanged) {
    auto capture = makeCapture(48000);
    start(*capture, 1, std::nullopt);
    // Index 5 is the channel step, after find, create, enableInput, disableOutput and device.
    EXPECT_EQ(script.steps[5], "channels1,1");
    EXPECT_FALSE(capture->isStereo());
    // The right side differs on purpose: were the two averaged, the first sample would be (0.1 +
    // 0.9) ÷ 2 = 0.5 and not 0.1.
    deliver(*capture, {0.1f, 0.2f, 0.3f}, {0.9f, 0.9f, 0.9f});
    ASSERT_EQ(EngineRecorder::calls.size(), 1u);
    EXPECT_EQ(EngineRecorder::calls[0].input, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(EngineRecorder::calls[0].handle, capture->engine().audioHandle());
}

TEST_F(FeedCaptureTest, TwoChannelsAreAveraged) {
    auto capture = makeCapture(48000);
    start(*capture, 0, 1);
    // The averages are (0.5 + 0.5) ÷ 2 = 0.5, (-1 + 1) ÷ 2 = 0 and (0.25 + 0.75) ÷ 2 = 0.5. All
    // these values are exact in binary, so the result can be compared without a tolerance.
    deliver(*capture, {0.5f, -1.0f, 0.25f}, {0.5f, 1.0f, 0.75f});
    ASSERT_EQ(EngineRecorder::calls.size(), 1u);
    EXPECT_EQ(EngineRecorder::calls[0].input, (std::vector<float>{0.5f, 0.0f, 0.5f}));
    EXPECT_EQ(EngineRecorder::calls[0].frames, 3u);
}

TEST_F(FeedCaptureTest, BlocksAreCutTo4096FramesAndAdvanceLastRender) {
    auto capture = makeCapture(48000);
    start(*capture, 0, std::nullopt);
    clock.now = 9'000'000;
    // Of the 5000 frames the first 4096 reach the engine in one call; the other 904 are dropped,
    // not sent in a second call.
    deliver(*capture, std::vector<float>(5000, 0.1f), std::vector<float>(5000, 0.1f));
    ASSERT_EQ(EngineRecorder::calls.size(), 1u);
    EXPECT_EQ(EngineRecorder::calls[0].frames, 4096u);
    EXPECT_EQ(capture->lastRender(), 9'000'000u);
}

TEST_F(FeedCaptureTest, ResamplesFrom44100To48000) {
    auto capture = makeCapture(44100);
    start(*capture, 0, std::nullopt);
    EXPECT_TRUE(capture->hasConverter());
    EXPECT_EQ(capture->inputRate(), 44100);
    // One second of a 1 kHz tone in blocks of 441 frames comes out as about one second at 48 kHz.
    std::uint32_t produced = 0;
    std::vector<float> block(441);
    for (int b = 0; b < 100; ++b) {
        for (int i = 0; i < 441; ++i) {
            // The phase runs on over the block borders through b × 441 + i, so the input itself
            // has no seam that could add or hide a crossing.
            block[static_cast<std::size_t>(i)] =
                0.5f * static_cast<float>(std::sin(2 * M_PI * 1000 * (b * 441 + i) / 44100.0));
        }
        deliver(*capture, block, block);
    }
    std::vector<float> out;
    for (const auto& call : EngineRecorder::calls) {
        EXPECT_LE(call.frames, 496u);  // ⌈441 × 48000 ÷ 44100⌉ + 16
        produced += call.frames;
        out.insert(out.end(), call.input.begin(), call.input.end());
    }
    // The converter's filter holds back a little over a thousand frames, never more.
    EXPECT_LE(produced, 48000u);
    // At least 46500 frames also covers the loop below, which reads up to index 28799.
    EXPECT_GE(produced, 48000u - 1500u);
    // Zero crossings of the steady part: a 1 kHz tone still crosses 2000 times a second.
    int crossings = 0;
    // The first 4800 frames, a tenth of a second, are left out as the filter's start. The next
    // half second holds about 1000 crossings; the same samples passed on unconverted would sound
    // at about 1088 Hz and give some 1088, far outside the tolerance of 4.
    for (std::size_t i = 4800 + 1; i < 4800 + 24000; ++i) {
        if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings, 1000, 4);
}

// The rate is read before the first step, so with 0 not even "find" is recorded and there is
// nothing to clean up.
TEST_F(FeedCaptureTest, UnreadableRateFailsBeforeAnyStream) {
    auto capture = makeCapture(0);
    const auto error = capture->start(mixer(), 0, std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Couldn't read Desk Mixer's sample rate."));
    EXPECT_TRUE(script.steps.empty());
}

TEST_F(FeedCaptureTest, EachFailingStepIsNamedAndCleansUp) {
    // Each key must match the recorded step to the letter, so "channels0,5" and "format44100x2"
    // follow from the start() arguments and the rate used below. "find" reports -1 although the
    // script says -3: that step has a code of its own.
    const std::vector<std::pair<std::string, QString>> cases{
        {"find", "Couldn't find the audio input unit (-1)"},
        {"create", "Couldn't create the audio input (-3)"},
        {"enableInput", "Couldn't enable input (-3)"},
        {"disableOutput", "Couldn't disable output (-3)"},
        {"device:alsa_input.mixer", "Couldn't open Desk Mixer (-3)"},
        {"channels0,5", "Couldn't pick channels (-3)"},
        {"format44100x2", "Couldn't set the audio format (-3)"},
        {"inputCallback", "Couldn't set the input callback (-3)"},
        {"initialize", "Couldn't initialize the audio input (-3)"},
        {"start", "Couldn't start the audio input (-3)"},
    };
    for (const auto& [step, expected] : cases) {
        SCOPED_TRACE(step);
        // A fresh script leaves one failing step per case and sets the count of live streams back
        // to zero.
        script = StreamScript{};
        script.failures[step] = -3;
        auto capture = makeCapture(44100);
        const auto error = capture->start(mixer(), 0, 5);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), expected);
        EXPECT_FALSE(capture->isRunning());
        EXPECT_FALSE(capture->hasConverter());
        // Holds for the early steps, where no stream exists yet, as well as for the late ones,
        // where the created stream must be given back.
        EXPECT_EQ(script.live, 0);
    }
}

TEST_F(FeedCaptureTest, StartingAgainReplacesStreamAndConverter) {
    auto capture = makeCapture(44100);
    start(*capture, 0, std::nullopt);
    // Clears the steps but not the counters, so index 0 is the second start's first step while
    // `created` still counts both streams.
    script.steps.clear();
    start(*capture, 0, std::nullopt);
    EXPECT_EQ(script.steps[0], "stop");
    EXPECT_EQ(script.steps[1], "uninitialize");
    EXPECT_EQ(script.created, 2);
    EXPECT_EQ(script.live, 1);
    EXPECT_TRUE(capture->hasConverter());
}

TEST_F(FeedCaptureTest, StopLeavesNothingRunningAndLastRenderWhereItWas) {
    auto capture = makeCapture(44100);
    clock.now = 42;
    start(*capture, 0, std::nullopt);
    capture->stop();
    EXPECT_FALSE(capture->isRunning());
    EXPECT_FALSE(capture->hasConverter());
    EXPECT_EQ(script.live, 0);
    clock.now = 1000;
    // The clock has moved on to 1000, so a callback that still stamped the time after stop() would
    // show here, as would one that still called the engine.
    deliver(*capture, {0.1f}, {0.1f});
    EXPECT_TRUE(EngineRecorder::calls.empty());
    EXPECT_EQ(capture->lastRender(), 42u);
}

}  // namespace
}  // namespace talvane

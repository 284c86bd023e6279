/*
 * Checks the voice gate, its preroll buffer, the signal tones and the Speex noise suppressor by
 * feeding them synthetic audio in frames of 480 samples, 10 ms at 48 kHz. The gate and the buffer
 * carry state from one call to the next, so the order and number of calls in a test are part of
 * what it checks, and each test starts from a fresh object. The constant frames are shared and sit
 * on chosen sides of the gate's thresholds at sensitivity 0.5.
 */
#include "engine/vox.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/noise.hpp"
#include "engine/tones.hpp"
#include "test_support.hpp"

namespace engine {
namespace {

// Every sample has the same value, so for a non-negative level the frame's peak, mean and RMS all
// come to that level.
std::vector<float> frame_at(float level) {
    return std::vector<float>(480, level);
}

// At sensitivity 0.5: level threshold about 0.01259, probability threshold 0.6.
constexpr float kSens = 0.5f;
const auto kLoud = frame_at(0.05f);
const auto kSoft = frame_at(0.008f);  // above half the level threshold, below it
const auto kQuiet = frame_at(0.001f);

TEST(Vox, ThresholdsFollowTheSensitivity) {
    struct Case {
        float sensitivity;
        float level;
        float probability;
        bool voiced;
    };
    // Pairs of rows bracket a threshold: at 0.5 the level limit lies between 0.0125 and 0.0126, at
    // 0 between 0.049 and 0.0502. The third row is loud enough but fails on probability alone.
    const Case cases[] = {
        {0.5f, 0.0126f, 0.6f, true},
        {0.5f, 0.0125f, 0.6f, false},
        {0.5f, 0.05f, 0.59f, false},
        {0.0f, 0.0502f, 0.85f, true},
        {0.0f, 0.049f, 0.85f, false},
        {1.0f, 0.0032f, 0.36f, true},
        {7.0f, 0.0032f, 0.36f, true},                                     // beyond 1 acts as 1
        {-3.0f, 0.049f, 0.85f, false},                                    // below 0 acts as 0
        {std::numeric_limits<float>::quiet_NaN(), 0.049f, 0.85f, false},  // NaN acts as 0
    };
    for (const auto& c : cases) {
        vox::Vox v;
        const auto f = frame_at(c.level);
        // One voiced frame does not open the gate, so this result is dropped; the second call then
        // tells whether the frame counts as voiced.
        v.update(f, c.probability, c.sensitivity);
        EXPECT_EQ(v.update(f, c.probability, c.sensitivity), c.voiced)
            << c.sensitivity << " " << c.level << " " << c.probability;
    }
}

TEST(Vox, OpensOnTheSecondVoicedFrameInARow) {
    vox::Vox v;
    EXPECT_FALSE(v.update(kLoud, 0.9f, kSens));
    // The probability passes here but the level does not, so the loud frame after it is the first
    // of a new run.
    EXPECT_FALSE(v.update(kQuiet, 0.9f, kSens));  // run broken
    EXPECT_FALSE(v.update(kLoud, 0.9f, kSens));
    EXPECT_TRUE(v.update(kLoud, 0.9f, kSens));
    EXPECT_TRUE(v.open);
}

TEST(Vox, HangsOpenFor60FramesAndClosesOnThe61st) {
    vox::Vox v;
    v.update(kLoud, 0.9f, kSens);
    ASSERT_TRUE(v.update(kLoud, 0.9f, kSens));
    // Uses up half of the hang. If the soft frame below did not restart the count, the loop after
    // it would fail at i = 29, the 61st frame.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(v.update(kQuiet, 0.9f, kSens));
    ASSERT_TRUE(v.update(kSoft, 0.4f, kSens));  // confirms: p >= 0.36 and level >= L/2
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(v.update(kQuiet, 0.9f, kSens)) << i;
    EXPECT_FALSE(v.update(kQuiet, 0.9f, kSens));
    EXPECT_FALSE(v.open);
}

TEST(Vox, LoudFrameWithTooLowProbabilityCountsTowardsClosing) {
    vox::Vox v;
    v.update(kLoud, 0.9f, kSens);
    v.update(kLoud, 0.9f, kSens);
    // 0.3599 is just under the 0.36 that holds an open gate at this sensitivity, so loudness alone
    // must not restart the count.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(v.update(kLoud, 0.3599f, kSens));
    EXPECT_FALSE(v.update(kLoud, 0.3599f, kSens));
}

TEST(Vox, NanProbabilityOrSamplesNeverJamTheGateOpen) {
    vox::Vox v;
    v.update(kLoud, 0.9f, kSens);
    ASSERT_TRUE(v.update(kLoud, 0.9f, kSens));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto nan_frame = frame_at(nan);
    // The two loops make 30 + 31 = 61 frames, just enough to close the gate, so a NaN of either
    // kind that restarted the count would leave it open.
    for (int i = 0; i < 30; ++i) v.update(kLoud, nan, kSens);
    for (int i = 0; i < 31; ++i) v.update(nan_frame, 0.9f, kSens);
    EXPECT_FALSE(v.open);
    EXPECT_FALSE(v.update(nan_frame, nan, kSens));
    EXPECT_FALSE(v.update(std::vector<float>{}, 0.9f, kSens));  // an empty frame is quiet
}

TEST(Preroll, HoldsTheLastEightFramesOldestFirst) {
    vox::Preroll p;
    for (int i = 0; i < 10; ++i) {
        const std::size_t before = p.push(frame_at(static_cast<float>(i)));
        // The expected result climbs from 1 to 9 and stays there, one more than the eight frames
        // that remain held.
        EXPECT_EQ(before, std::min<std::size_t>(static_cast<std::size_t>(i), 8) + 1);
    }
    ASSERT_EQ(p.count(), 8u);
    // Frames 0 and 1 have been pushed out, so held(0) carries 2 and held(7) carries 9.
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(p.held(k)[0], static_cast<float>(k + 2));
    p.clear();
    p.push(frame_at(42.0f));
    ASSERT_EQ(p.count(), 1u);
    EXPECT_EQ(p.held(0)[479], 42.0f);
}

TEST(Tones, LengthsAndSilentEnds) {
    const auto ping = tones::ping_tone();
    const auto call = tones::call_tone();
    EXPECT_EQ(ping.size(), 24480u);
    // 70080 samples are two rounds of 35040: three times 5280 + 2880 for burst and gap, then 10560
    // of silence.
    EXPECT_EQ(call.size(), 70080u);
    for (const auto* t : {&ping, &call}) {
        EXPECT_EQ(t->front(), 0.0f);
        EXPECT_EQ(t->back(), 0.0f);
        EXPECT_LE(test::peak(*t), 0.35f);
    }
    EXPECT_GT(test::peak(ping, 0, 6240), 0.2f);
    EXPECT_EQ(test::peak(ping, 18720), 0.0f);  // the closing 120 ms of silence
    // Call: bursts of 110 ms with 60 ms gaps, then 220 ms of silence, twice.
    EXPECT_GT(test::peak(call, 0, 5280), 0.2f);
    EXPECT_EQ(test::peak(call, 5280, 8160), 0.0f);
    EXPECT_EQ(test::peak(call, 24480, 35040), 0.0f);
    EXPECT_GT(test::peak(call, 35040, 40320), 0.2f);
}

// The expected values fit a ramp of 240 samples, or half the length when that is shorter: 1 for
// three samples, 50 for a hundred, and none for a single sample, which stays as it is.
TEST(Tones, FadeRampsBothEnds) {
    std::vector<float> three = {1, 1, 1};
    tones::fade(three);
    EXPECT_EQ(three, (std::vector<float>{0, 1, 0}));
    std::vector<float> one = {1};
    tones::fade(one);
    EXPECT_EQ(one[0], 1.0f);
    std::vector<float> hundred(100, 1.0f);
    tones::fade(hundred);
    EXPECT_FLOAT_EQ(hundred[1], 1.0f / 50);
    EXPECT_FLOAT_EQ(hundred[49], 49.0f / 50);
    EXPECT_FLOAT_EQ(hundred[50], 49.0f / 50);
    EXPECT_FLOAT_EQ(hundred[98], 1.0f / 50);
    std::vector<float> long_one(10000, 1.0f);
    tones::fade(long_one);
    EXPECT_FLOAT_EQ(long_one[239], 239.0f / 240);
    EXPECT_EQ(long_one[240], 1.0f);
    EXPECT_EQ(long_one[9759], 1.0f);
    EXPECT_FLOAT_EQ(long_one[9760], 239.0f / 240);
}

TEST(NoiseSuppressor, SpeexReportsAProbabilityAndKeepsTheFrameSize) {
    auto ns = noise::make_speex();
    test::Sine sine(200, 0.3);
    float last = 0;
    for (int i = 0; i < 50; ++i) {
        auto f = sine.next(480);
        last = ns->process(f, true);
        ASSERT_GE(last, 0.0f);
        ASSERT_LE(last, 1.0f);
        ASSERT_EQ(f.size(), 480u);
    }
    // Comes after 50 good frames, so the suppressor already has state. The buffer is processed in
    // place and must come back without any NaN.
    std::vector<float> nan_frame(480, std::numeric_limits<float>::quiet_NaN());
    const float p = ns->process(nan_frame, true);
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);
    for (float v : nan_frame) ASSERT_FALSE(std::isnan(v));
}

}  // namespace
}  // namespace engine

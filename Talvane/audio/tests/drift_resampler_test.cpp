// The headset's resampler: at a ratio of 1 it only delays; at any other it makes as many frames
// as the ratio says, keeps each channel to itself and keeps what voice and program carry.

#include "drift_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvane {
namespace {

constexpr std::uint32_t block = 480;
constexpr std::uint32_t delay = DriftResampler::taps / 2;

double tones(double t) {
    return 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 5000 * t) +
           0.1 * std::sin(2 * M_PI * 14000 * t);
}

struct Output {
    std::vector<float> left;
    std::vector<float> right;
};

// `blocks` blocks of `left(t)` and `right(t)` at `ratio` (changed to `ratio(block)`).
template <class Left, class Right, class Ratio>
Output run(std::uint32_t channels, std::uint32_t blocks, Left left, Right right, Ratio ratio) {
    DriftResampler resampler(channels, block);
    std::vector<float> l(block), r(block), out(DriftResampler::maxOutput(block) * 2);
    Output output;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        for (std::uint32_t i = 0; i < block; ++i) {
            const double t = (b * block + i) / 48000.0;
            l[i] = static_cast<float>(left(t));
            r[i] = static_cast<float>(right(t));
        }
        const std::uint32_t made =
            resampler.process(l.data(), r.data(), block, ratio(b), out.data());
        EXPECT_LE(made, DriftResampler::maxOutput(block));
        for (std::uint32_t i = 0; i < made; ++i) {
            output.left.push_back(out[i * channels]);
            if (channels == 2) output.right.push_back(out[i * channels + 1]);
        }
    }
    return output;
}

TEST(DriftResampler, AtARatioOfOneItOnlyDelaysBySixteenFrames) {
    const Output out = run(1, 50, tones, tones, [](std::uint32_t) { return 1.0; });
    ASSERT_EQ(out.left.size(), 50u * block);
    for (std::size_t n = delay + 100; n < out.left.size(); ++n) {
        ASSERT_NEAR(out.left[n], tones(static_cast<double>(n - delay) / 48000), 2e-3) << n;
    }
}

TEST(DriftResampler, MakesAsManyFramesAsTheRatioSaysAndFollowsTheTone) {
    for (const double ratio : {0.99, 0.997, 1.0005, 1.003, 1.01}) {
        SCOPED_TRACE(ratio);
        const Output out = run(1, 500, tones, tones, [&](std::uint32_t) { return ratio; });
        EXPECT_NEAR(static_cast<double>(out.left.size()), 500 * block * ratio, 2);
        // Output frame n lies at input frame n / ratio, less the delay.
        double worst = 0;
        for (std::size_t n = 200; n < out.left.size(); ++n) {
            const double t = (static_cast<double>(n) / ratio - delay) / 48000;
            worst = std::max(worst, std::abs(out.left[n] - tones(t)));
        }
        EXPECT_LT(worst, 3e-3);
    }
}

// What is left of a tone once the ideal tone at the output frames' times is taken away, against
// the tone, in dB. Output frame n lies at input frame n / ratio, less the delay; the frames
// before the history fills with the tone are left out.
double residualDb(double hz, double ratio) {
    const auto tone = [hz](double t) { return 0.5 * std::sin(2 * M_PI * hz * t); };
    const Output out = run(1, 200, tone, tone, [ratio](std::uint32_t) { return ratio; });
    double error = 0;
    double signal = 0;
    for (std::size_t n = 4 * DriftResampler::taps; n < out.left.size(); ++n) {
        const double ideal = tone((static_cast<double>(n) / ratio - delay) / 48000);
        error += (out.left[n] - ideal) * (out.left[n] - ideal);
        signal += ideal * ideal;
    }
    return 10 * std::log10(error / signal);
}

// Each output frame's taps lie between two of the kernel's phases: taking the nearest phase
// instead shifts the frame by up to 1/512 of a frame, which the higher tones show at every
// ratio but 1. A kernel that does not pass a steady level unchanged shows at every tone.
TEST(DriftResampler, FollowsEachToneAtEachRatioWithinItsResidual) {
    struct Case {
        double hz;
        double ratio;
        double boundDb;
    };
    // The resampler stays 4 to 14 dB under each bound. Taking the nearest phase goes 4 to 13 dB
    // over every bound off a ratio of 1; a kernel 5 % too loud reaches -26 dB everywhere, one
    // whose phases are left unnormalised -81 to -90 dB at 100 Hz.
    const Case cases[] = {
        {100, 1.0, -100},    {100, 1.001, -100},  {100, 0.999, -100}, {100, 1.01, -100},
        {100, 0.99, -100},   {1000, 1.0, -70},    {1000, 1.001, -80}, {1000, 0.999, -80},
        {1000, 1.01, -80},   {1000, 0.99, -80},   {5000, 1.0, -70},   {5000, 1.001, -75},
        {5000, 0.999, -75},  {5000, 1.01, -75},   {5000, 0.99, -75},  {10000, 1.0, -70},
        {10000, 1.001, -70}, {10000, 0.999, -70}, {10000, 1.01, -70}, {10000, 0.99, -70},
    };
    for (const Case& c : cases) {
        EXPECT_LT(residualDb(c.hz, c.ratio), c.boundDb) << c.hz << " Hz at " << c.ratio;
    }
}

TEST(DriftResampler, KeepsTheChannelsApartAndHoldsTheRatioWithinAPercent) {
    const Output out = run(
        2, 100, [](double t) { return 0.5 * std::sin(2 * M_PI * 1000 * t); },
        [](double) { return 0.0; }, [](std::uint32_t b) { return b % 2 ? 0.5 : 2.0; });
    ASSERT_EQ(out.left.size(), out.right.size());
    // Held at 1 % either way: every second block long, every other short.
    EXPECT_NEAR(static_cast<double>(out.left.size()), 100 * block, 10);
    for (float sample : out.right) ASSERT_EQ(sample, 0.0f);
    float peak = 0;
    for (std::size_t n = block; n < out.left.size(); ++n) peak = std::max(peak, out.left[n]);
    EXPECT_NEAR(peak, 0.5f, 0.005f);
}

}  // namespace
}  // namespace talvane

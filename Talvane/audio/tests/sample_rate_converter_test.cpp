// The converter that brings a program feed or a spoken announcement to 48 kHz: each tone comes
// out at its level, and what is left once the tone is taken away stays under a residual that a
// lower quality setting goes over.

#include "audio/sample_rate_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvane {
namespace {

constexpr double outputRate = 48000;

struct Fit {
    double residualDb;
    double gainDb;
};

// One second of a tone at `inputRate`, in blocks of 10 ms, converted; the output is fitted with
// the tone at 48 kHz (whatever its delay), leaving out the first 100 ms.
Fit convertTone(double inputRate, double hz) {
    constexpr double level = 0.5;
    auto converter = SampleRateConverter::create(inputRate, outputRate);
    EXPECT_NE(converter, nullptr);
    if (!converter) return {0, 0};
    const auto block = static_cast<std::size_t>(inputRate / 100);
    std::vector<float> input(block);
    std::vector<float> output(block * 2 + 64);
    std::vector<double> out;
    for (std::size_t b = 0; b < 100; ++b) {
        for (std::size_t i = 0; i < block; ++i) {
            input[i] = static_cast<float>(
                level * std::sin(2 * M_PI * hz * static_cast<double>(b * block + i) / inputRate));
        }
        std::size_t taken = 0;
        while (taken < block) {
            const auto result = converter->process(input.data() + taken, block - taken,
                                                   output.data(), output.size());
            EXPECT_EQ(result.status, 0);
            if (result.status != 0 || (result.consumed == 0 && result.produced == 0)) break;
            taken += result.consumed;
            out.insert(out.end(), output.begin(),
                       output.begin() + static_cast<long>(result.produced));
        }
    }
    // Least squares with a sine and a cosine at the tone's frequency.
    const auto from = static_cast<std::size_t>(outputRate / 10);
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t n = from; n < out.size(); ++n) {
        const double w = 2 * M_PI * hz * static_cast<double>(n) / outputRate;
        ss += std::sin(w) * std::sin(w);
        sc += std::sin(w) * std::cos(w);
        cc += std::cos(w) * std::cos(w);
        ys += out[n] * std::sin(w);
        yc += out[n] * std::cos(w);
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / determinant;
    const double b = (yc * ss - ys * sc) / determinant;
    double error = 0;
    double signal = 0;
    for (std::size_t n = from; n < out.size(); ++n) {
        const double w = 2 * M_PI * hz * static_cast<double>(n) / outputRate;
        const double fitted = a * std::sin(w) + b * std::cos(w);
        error += (out[n] - fitted) * (out[n] - fitted);
        signal += fitted * fitted;
    }
    return {10 * std::log10(error / signal), 20 * std::log10(std::hypot(a, b) / level)};
}

// The converter stays 8 dB or more under -125 dB; its medium quality reaches -114 dB at 44.1 kHz,
// its low and quick ones lose level at the higher tones.
TEST(SampleRateConverter, BringsEachToneTo48kHzAtItsLevelWithinTheResidual) {
    const struct {
        double inputRate;
        double hz;
    } cases[] = {
        {22050, 100},   {22050, 1000}, {22050, 5000}, {44100, 100},  {44100, 1000},  {44100, 5000},
        {44100, 10000}, {96000, 100},  {96000, 1000}, {96000, 5000}, {96000, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz from " << c.inputRate);
        const Fit fit = convertTone(c.inputRate, c.hz);
        EXPECT_LT(fit.residualDb, -125);
        EXPECT_NEAR(fit.gainDb, 0, 0.01);
    }
}

}  // namespace
}  // namespace talvane

// The director's headset output against a device whose clock runs apart from the microphone's:
// a steady tone rendered block by block must come out as the same tone, only stretched or
// squeezed by the clocks' difference, without a step anywhere. Leaving a frame out or playing
// one twice is such a step; it is far above what following the clock by resampling leaves.

#include "headset_playback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvane {
namespace {

constexpr std::uint32_t block = 480;
constexpr std::uint32_t level = 240;
constexpr std::uint32_t window = 100;
constexpr double amplitude = 0.5;

struct Heard {
    std::vector<float> left;
    std::vector<float> right;
    std::uint32_t dry = 0;  // times the device found the stream empty
    double lowest = 1e9;    // what the stream held before a write, after the first seconds
    double highest = 0;
};

// `cycles` audio cycles of a 1 kHz tone (left) and 1.5 kHz (right) into a device that takes
// `rate` blocks' worth of frames per cycle, unevenly by `uneven` frames either way. Like the
// sound server's stream it starts playing once it holds a block beyond the level.
Heard play(std::uint32_t channels, double rate, std::uint32_t cycles, double uneven = 100) {
    HeadsetPlayback headset(channels, block, level, window);
    Heard heard;
    double queued = level + block;
    double owed = 0;
    std::vector<float> left(block), right(block);
    std::uint64_t n = 0;
    for (std::uint32_t cycle = 0; cycle < cycles; ++cycle) {
        for (std::uint32_t i = 0; i < block; ++i, ++n) {
            left[i] = static_cast<float>(
                amplitude * std::sin(2 * M_PI * 1000 * static_cast<double>(n) / 48000.0));
            right[i] = static_cast<float>(
                amplitude * std::sin(2 * M_PI * 1500 * static_cast<double>(n) / 48000.0));
        }
        if (cycle >= 1000) {
            heard.lowest = std::min(heard.lowest, queued);
            heard.highest = std::max(heard.highest, queued);
        }
        const std::uint32_t written =
            headset.pace(left.data(), channels == 2 ? right.data() : nullptr,
                         static_cast<std::uint32_t>(queued));
        const float* out = headset.interleaved();
        for (std::uint32_t i = 0; i < written; ++i) {
            heard.left.push_back(out[i * channels]);
            if (channels == 2) heard.right.push_back(out[i * channels + 1]);
        }
        queued += written;
        const double shift = cycle % 2 ? uneven : -uneven;
        queued -= block * rate + shift - owed;
        owed = shift;
        if (queued < 0) {
            ++heard.dry;
            headset.ranDry();
            queued = 0;
        }
    }
    return heard;
}

// Places where the tone's second difference strays from a sine's: x[n-1] + x[n+1] is
// 2·cos(ω)·x[n] for a sine of angular step ω. A clock's difference of up to 1 % moves ω by
// that much, which leaves well under a thousandth of the amplitude; a frame left out or played
// twice leaves up to ω times the amplitude (0.13 at 1 kHz).
std::vector<std::size_t> steps(const std::vector<float>& tone, double hz, std::size_t from) {
    const double c = std::cos(2 * M_PI * hz / 48000);
    std::vector<std::size_t> found;
    for (std::size_t i = std::max<std::size_t>(from, 1); i + 1 < tone.size(); ++i) {
        const double residual = tone[i - 1] + tone[i + 1] - 2 * c * tone[i];
        if (std::abs(residual) > 0.003 * amplitude) found.push_back(i);
    }
    return found;
}

TEST(HeadsetPlayback, ATonePlaysWithoutAStepWhateverTheOutputClock) {
    const struct {
        const char* name;
        std::uint32_t channels;
        double rate;
    } cases[] = {
        {"stereo, output clock 0.3 % fast", 2, 1.003},
        {"stereo, output clock 0.3 % slow", 2, 0.997},
        {"mono, output clock 0.3 % fast", 1, 1.003},
        {"mono, output clock 0.3 % slow", 1, 0.997},
        {"stereo, output clock 0.1 % fast", 2, 1.001},
        {"stereo, the same clock", 2, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Heard heard = play(c.channels, c.rate, 4000);
        // The first blocks hold the tone's own start.
        const std::size_t from = 2 * block;
        const auto leftSteps = steps(heard.left, 1000, from);
        EXPECT_TRUE(leftSteps.empty())
            << leftSteps.size() << " steps in the left channel, the first at frame "
            << leftSteps.front();
        if (c.channels == 2) {
            const auto rightSteps = steps(heard.right, 1500, from);
            EXPECT_TRUE(rightSteps.empty())
                << rightSteps.size() << " steps in the right channel, the first at frame "
                << rightSteps.front();
        }
        // Nothing is lost in level either.
        const float peak = *std::max_element(heard.left.begin() + from, heard.left.end());
        EXPECT_NEAR(peak, amplitude, 0.01 * amplitude);
        // The device neither runs dry nor is left holding more than the level and the
        // unevenness.
        EXPECT_EQ(heard.dry, 0u);
        EXPECT_GE(heard.lowest, level - block / 4 - 50);
        EXPECT_LE(heard.highest, level + 2 * 100 + 50);
    }
}

}  // namespace
}  // namespace talvane

// A playback stream written once per 10 ms microphone block (480 frames), kept at 240 frames
// (5 ms) at its lowest, judged over 100 cycles. The device is a model: it takes a block's worth
// of frames per cycle at its own clock's rate, unevenly, and runs dry when the stream has less.

#include "playback_pacing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace talvane {
namespace {

constexpr std::uint32_t block = 480;
constexpr std::uint32_t level = 240;
constexpr std::uint32_t window = 100;

struct Played {
    std::uint32_t unplayed = 0;    // blocks not played at all
    std::uint32_t shortened = 0;   // blocks played a frame short
    std::uint32_t lengthened = 0;  // blocks played a frame long
    std::uint32_t dry = 0;         // times the device found the stream empty
    double lowest = 1e9;           // what the stream held before a write, from `watchFrom` on
    double highest = 0;
};

// Runs `cycles` cycles from a stream holding `start` frames. `rate` is the device's clock against
// the microphone's; `uneven(cycle)` moves frames between one cycle's take and the next.
Played run(
    PlaybackLevelKeeper& keeper, std::uint32_t cycles, double start, double rate,
    const std::function<double(std::uint32_t)>& uneven = [](std::uint32_t) { return 0.0; },
    std::uint32_t watchFrom = 0) {
    Played p;
    double queued = start;
    double owed = 0;  // unevenness taken early, given back next cycle
    for (std::uint32_t i = 0; i < cycles; ++i) {
        if (i >= watchFrom) {
            p.lowest = std::min(p.lowest, queued);
            p.highest = std::max(p.highest, queued);
        }
        const std::uint32_t written = keeper.framesToWrite(static_cast<std::uint32_t>(queued));
        if (written == 0) ++p.unplayed;
        if (written == block - 1) ++p.shortened;
        if (written == block + 1) ++p.lengthened;
        queued += written;
        const double shift = uneven(i);
        queued -= block * rate + shift - owed;
        owed = shift;
        if (queued < 0) {
            ++p.dry;
            keeper.ranDry();
            queued = 0;
        }
    }
    return p;
}

TEST(PlaybackLevelKeeper, UnevenTakesWithinALevelPlayEveryBlockWhole) {
    // The device takes up to 5 ms early or late; the lowest point stays at the level.
    const struct {
        const char* name;
        std::function<double(std::uint32_t)> uneven;
    } cases[] = {
        {"alternating", [](std::uint32_t i) { return i % 2 ? 240.0 : -240.0; }},
        {"two blocks at once now and then",
         [](std::uint32_t i) { return i % 7 == 0 ? -480.0 : 0; }},
        {"slow wobble", [](std::uint32_t i) { return 200 * std::sin(i * 0.05); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackLevelKeeper keeper(block, level, window);
        const Played p = run(keeper, 3000, level + 240, 1.0, c.uneven);
        EXPECT_EQ(p.unplayed, 0u);
        EXPECT_EQ(p.dry, 0u);
    }
}

TEST(PlaybackLevelKeeper, ASlowStartsExcessGoesWithinFourSecondsAndStaysGone) {
    PlaybackLevelKeeper keeper(block, level, window);
    const Played p = run(
        keeper, 2000, level + 2.5 * block, 1.0, [](std::uint32_t) { return 0.0; }, 400);
    // Two whole blocks after the first second, then frame by frame.
    EXPECT_EQ(p.unplayed, 2u);
    EXPECT_LE(p.highest, level + 1);
    EXPECT_GE(p.lowest, level - block / 4);
    EXPECT_EQ(p.dry, 0u);
}

TEST(PlaybackLevelKeeper, ClocksThatDriftApartAreFollowedFrameByFrame) {
    // A minute at a tenth of a percent either way: no block is lost and the device never runs
    // dry; what the stream holds strays from its band (a step below the level up to the level,
    // plus the unevenness) by at most what one window's drift adds.
    for (const double rate : {0.999, 0.9999, 1.0001, 1.001}) {
        SCOPED_TRACE(rate);
        PlaybackLevelKeeper keeper(block, level, window);
        const Played p =
            run(keeper, 6000, level, rate, [](std::uint32_t i) { return i % 2 ? 100.0 : -100.0; });
        EXPECT_EQ(p.unplayed, 0u);
        EXPECT_EQ(p.dry, 0u);
        // The trimming follows the judgement of the window before.
        const double drift = 2 * window * block * std::abs(1 - rate) + 1;
        EXPECT_GE(p.lowest, level - block / 4 - drift);
        EXPECT_LE(p.highest, level + 2 * 100 + drift);
        EXPECT_GT(p.shortened + p.lengthened, 0u);
    }
}

TEST(PlaybackLevelKeeper, APileUpIsNotPlayedAndAnUnknownStreamPlaysEverything) {
    PlaybackLevelKeeper keeper(block, level, window);
    EXPECT_EQ(keeper.framesToWrite(std::nullopt), block);
    EXPECT_EQ(keeper.framesToWrite(keeper.pileUp()), block);
    EXPECT_EQ(keeper.framesToWrite(keeper.pileUp() + 1), 0u);
    EXPECT_EQ(keeper.framesToWrite(level), block);
}

TEST(PlaybackLevelKeeper, RunningDryRaisesTheLevelUpToTwoBlocksAndCalmLowersItAgain) {
    PlaybackLevelKeeper keeper(block, level, window);
    keeper.ranDry();
    EXPECT_EQ(keeper.level(), level + block / 4);
    for (int i = 0; i < 20; ++i) keeper.ranDry();
    EXPECT_EQ(keeper.level(), level + 2 * block);

    // A machine that holds the device up every few seconds for longer than the level: the level
    // climbs until it covers the hold-ups; from then on the device runs dry at most once in each
    // thirty seconds, when the level is tried a step lower.
    PlaybackLevelKeeper held(block, level, window);
    const auto holdUps = [](std::uint32_t i) { return i % 300 == 0 ? 500.0 : 0.0; };
    const Played p = run(held, 6000, level, 1.0, holdUps);
    EXPECT_GT(held.level(), level);
    EXPECT_LE(p.dry, 4u);
    const Played later = run(held, 6000, held.level(), 1.0, holdUps);
    EXPECT_LE(later.dry, 2u);
    EXPECT_EQ(later.unplayed, 0u);

    // Thirty calm seconds lower it a step; enough of them bring it back to where it was set.
    const std::uint32_t raised = held.level();
    run(held, 3000, held.level(), 1.0);
    EXPECT_EQ(held.level(), raised - block / 4);
    run(held, 30000, held.level(), 1.0);
    EXPECT_EQ(held.level(), level);
}

}  // namespace
}  // namespace talvane

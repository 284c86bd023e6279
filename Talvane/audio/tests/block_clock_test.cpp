// The microphone's period by the sound server's clock, learnt from when its 10-ms blocks come:
// handed over in 480-frame fragments as they are made, or in PipeWire's 256-frame pieces, some of
// them a cycle late, on a server clock up to 0.2 % apart from the system's.

#include "block_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvane {
namespace {

constexpr std::uint64_t msec = 1'000'000;
constexpr std::uint64_t nominal = 10 * msec;

// When each block comes from a server whose clock runs `skew` times the system's period, handing
// it over in pieces of `piece` frames, every `lateEvery`th piece one piece late.
std::vector<std::uint64_t> blockTimes(double seconds, double skew, std::uint32_t piece,
                                      std::uint32_t lateEvery = 0) {
    std::vector<std::uint64_t> times;
    const double pieceNs = piece * 1e9 / 48000 * skew;
    std::uint64_t frames = 0;
    for (std::uint64_t k = 1; double(k) * pieceNs < seconds * 1e9; ++k) {
        const std::uint64_t before = frames / 480;
        frames += piece;
        auto at = static_cast<std::uint64_t>(double(k) * pieceNs) + 5 * msec;
        if (lateEvery != 0 && k % lateEvery == 0) at += static_cast<std::uint64_t>(pieceNs);
        for (std::uint64_t b = before; b < frames / 480; ++b) times.push_back(at);
    }
    return times;
}

TEST(BlockClock, LearnsTheServersPeriodWhateverPiecesItHandsBlocksOverIn) {
    struct Rhythm {
        std::uint32_t piece;
        std::uint32_t lateEvery;
    };
    for (const Rhythm rhythm : {Rhythm{480, 0}, Rhythm{256, 0}, Rhythm{256, 7}}) {
        for (double skew : {0.998, 0.9995, 1.0, 1.0005, 1.002}) {
            SCOPED_TRACE(::testing::Message() << rhythm.piece << "-frame pieces, every "
                                              << rhythm.lateEvery << "th late, clock " << skew);
            BlockClock clock({.period = nominal});
            std::uint64_t learnt = 0;
            for (std::uint64_t at : blockTimes(30, skew, rhythm.piece, rhythm.lateEvery)) {
                clock.block(at);
                if (at < 2 * 1000 * msec) {
                    EXPECT_EQ(clock.period(), nominal) << "not known yet";
                }
                if (at > 12 * 1000 * msec) learnt = std::max(learnt, clock.period());
            }
            // Within 0.01 %: a frame in 100 s.
            EXPECT_NEAR(double(clock.period()), double(nominal) * skew, double(nominal) * 1e-4);
            EXPECT_NEAR(double(learnt), double(nominal) * skew, double(nominal) * 1e-4);
        }
    }
}

// Blocks that never come (the server dropped them) shift the rest by a whole block: no clock runs
// that far apart, so what was learnt is forgotten rather than bent. A restart forgets it too.
TEST(BlockClock, BlocksThatNeverCameOrARestartStartTheCountAfresh) {
    BlockClock clock({.period = nominal});
    const auto times = blockTimes(40, 1.001, 480);
    std::size_t i = 0;
    for (; times[i] < 10'000 * msec; ++i) clock.block(times[i]);
    ASSERT_NEAR(double(clock.period()), nominal * 1.001, nominal * 1e-4);
    i += 3;  // three blocks lost
    for (; times[i] < 11'500 * msec; ++i) clock.block(times[i]);
    EXPECT_EQ(clock.period(), nominal) << "forgotten, not bent by the lost blocks";
    for (; times[i] < 25'000 * msec; ++i) clock.block(times[i]);
    EXPECT_NEAR(double(clock.period()), nominal * 1.001, nominal * 1e-4) << "learnt again";
    clock.restart();
    EXPECT_EQ(clock.period(), nominal);
}

// Nothing the blocks do makes the period more than 0.5 % apart from the system's.
TEST(BlockClock, ThePeriodStaysWithinHalfAPercent) {
    for (double skew : {0.97, 1.03}) {
        BlockClock clock({.period = nominal});
        for (std::uint64_t at : blockTimes(20, skew, 480)) clock.block(at);
        EXPECT_LE(std::llabs(std::int64_t(clock.period()) - std::int64_t(nominal)),
                  std::int64_t(nominal / 200))
            << skew;
    }
}

}  // namespace
}  // namespace talvane

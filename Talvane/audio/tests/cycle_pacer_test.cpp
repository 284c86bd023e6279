// Audio cycles driven by the microphone, kept on time by silent stand-ins: 10 ms blocks, 5 ms of
// tolerance, at most 3 blocks dropped after a silence (none after a longer one). Times in
// milliseconds for reading.

#include "cycle_pacer.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

constexpr std::uint64_t ms = 1'000'000;

struct Paced {
    CyclePacer pacer{10 * ms, 5 * ms, 3};
    std::uint32_t cycles = 0;    // cycles run, real and silent
    std::uint32_t standIns = 0;  // silent ones among them
    std::uint32_t dropped = 0;   // blocks a stand-in had already replaced

    Paced() { pacer.start(0, 100 * ms); }
    void block(std::uint64_t atMs) {
        tick(atMs);
        if (pacer.onBlock(atMs * ms)) {
            ++cycles;
        } else {
            ++dropped;
        }
    }
    void tick(std::uint64_t atMs) {
        const auto due = pacer.silentCyclesDue(atMs * ms);
        cycles += due;
        standIns += due;
    }
};

TEST(CyclePacer, BlocksOnTimeRunTheirOwnCyclesEvenWithSomeUnevenness) {
    Paced p;
    for (std::uint64_t at : {20, 30, 44, 50, 60, 73, 80}) p.block(at);
    EXPECT_EQ(p.cycles, 7u);
    EXPECT_EQ(p.standIns, 0u);
}

TEST(CyclePacer, ALateBurstIsStoodInForOnTimeAndNotSentTwice) {
    Paced p;
    p.block(20);
    // The server holds the microphone back 30 ms, then hands over three blocks at once.
    for (std::uint64_t at = 21; at < 52; ++at) p.tick(at);
    EXPECT_EQ(p.standIns, 2u) << "due at 30 and 40, each stood in for 5 ms late";
    for (int i = 0; i < 3; ++i) p.block(52);
    EXPECT_EQ(p.dropped, 2u);
    EXPECT_EQ(p.cycles, 4u) << "one cycle per 10 ms from 20 to 52, never two at once";
    // The next block is due a period after the burst, so the pace follows the microphone.
    p.block(61);
    p.tick(75);
    EXPECT_EQ(p.standIns, 2u);
}

TEST(CyclePacer, ASilentMicrophoneIsStoodInForEveryPeriodAndNoneOfItsBlocksGoesWhenItStarts) {
    Paced p;
    for (std::uint64_t at = 1; at <= 400; ++at) p.tick(at);
    EXPECT_EQ(p.standIns, 30u) << "the first block is given 100 ms, then one every 10 ms";
    // The microphone starts at its own pace: every block is new, and none may leave the engine
    // without its cycle.
    for (std::uint64_t at : {401, 411, 421, 431, 441}) p.block(at);
    EXPECT_EQ(p.dropped, 0u);
    EXPECT_EQ(p.cycles, 35u);
    EXPECT_EQ(p.pacer.owed(), 0u);
}

TEST(CyclePacer, AMicrophoneSilentNoLongerThanTheLimitIsLateAndItsBlocksStillGo) {
    // Stood in for three times, which is as many as are ever dropped: the blocks may still come.
    Paced p;
    p.block(20);
    for (std::uint64_t at = 21; at <= 62; ++at) p.tick(at);
    EXPECT_EQ(p.standIns, 3u);
    for (std::uint64_t at : {63, 63, 63, 64}) p.block(at);
    EXPECT_EQ(p.dropped, 3u);
    EXPECT_EQ(p.cycles, 5u);
    // Stood in for once more than that: the microphone was silent, and the next stretch of
    // silence is judged afresh.
    for (std::uint64_t at = 65; at <= 115; ++at) p.tick(at);
    EXPECT_EQ(p.standIns, 7u);
    p.block(116);
    EXPECT_EQ(p.dropped, 3u);
}

TEST(CyclePacer, ABacklogHandedOverAtOnceAfterALongSilenceStillLosesTheBlocksStoodInFor) {
    Paced p;
    p.block(20);
    for (std::uint64_t at = 21; at <= 200; ++at) p.tick(at);
    EXPECT_EQ(p.pacer.owed(), 3u);
    // The first block runs; the next ones come with it, so they are the late ones.
    for (int i = 0; i < 5; ++i) p.block(201);
    EXPECT_EQ(p.dropped, 3u);
    EXPECT_EQ(p.pacer.owed(), 0u);
}

TEST(CyclePacer, ACallerHeldUpLongRunsAtMostItsLimitAndStartsAfresh) {
    Paced p;
    p.block(20);
    EXPECT_EQ(p.pacer.silentCyclesDue(1000 * ms), 3u);
    EXPECT_EQ(p.pacer.silentCyclesDue(1000 * ms), 0u);
    EXPECT_EQ(p.pacer.standInAt(), 1015 * ms);
}

}  // namespace
}  // namespace talvane

// Audio cycles at the microphone's pace from blocks of any size: 10 ms blocks, 5 ms of
// tolerance. A simulated sound server hands the microphone over as a real one does, in cycles of
// its own size, and a simulated caller wakes when the pacer asks it to (a little late, as a timer
// does). Each block carries its number, so a test sees which blocks went, in which order.

#include "cycle_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvane {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint32_t blockFrames = 4;  // the samples don't matter, only which block they are

// What the caller saw of the cycles.
struct Cycles {
    std::vector<std::uint64_t> at;     // when each cycle ran
    std::vector<std::int64_t> blocks;  // the block each took, -1 for a stand-in
    CyclePacer::Counts counts;

    // Blocks that went, in order, each once.
    bool inOrder() const {
        std::int64_t last = -1;
        for (auto block : blocks) {
            if (block < 0) continue;
            if (block <= last) return false;
            last = block;
        }
        return true;
    }
    std::size_t standInsAfterTheFirstBlock() const {
        const auto first =
            std::find_if(blocks.begin(), blocks.end(), [](auto b) { return b >= 0; });
        return static_cast<std::size_t>(std::count(first, blocks.end(), -1));
    }
    std::size_t played() const {
        return static_cast<std::size_t>(
            std::count_if(blocks.begin(), blocks.end(), [](auto b) { return b >= 0; }));
    }
    // The most cycles that ran in any `span` from `from` on: one a period is steady.
    std::size_t mostCyclesIn(std::uint64_t span, std::uint64_t from) const {
        std::size_t most = 0;
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (at[i] < from) continue;
            std::size_t n = 0;
            for (std::size_t j = i; j < at.size() && at[j] < at[i] + span; ++j) ++n;
            most = std::max(most, n);
        }
        return most;
    }
};

// When the server hands over how many blocks.
struct Delivery {
    std::uint64_t at;
    std::uint32_t blocks;
};

// A server running in cycles of `frames` at 48 kHz from `first` on, for `seconds`. Each cycle
// is handed over in pieces of at most 256 frames, 20 µs apart, as PipeWire's pulse server does;
// a piece that completes a 10 ms block delivers it. `skew` stretches the server's clock (1.005:
// 0.5 % slow).
std::vector<Delivery> serverCycles(std::uint32_t frames, double seconds,
                                   std::uint64_t first = 20 * ms, double skew = 1.0) {
    constexpr std::uint32_t piece = 256;
    std::vector<Delivery> deliveries;
    const auto cycles = static_cast<std::uint64_t>(seconds * 48000 / frames);
    std::uint64_t handedOver = 0;
    for (std::uint64_t k = 1; k <= cycles; ++k) {
        const auto at = first + static_cast<std::uint64_t>(double(k * frames) * 1e9 / 48000 * skew);
        for (std::uint32_t done = 0, n = 0; done < frames; done += piece, ++n) {
            const std::uint64_t before = handedOver / 480;
            handedOver += std::min(piece, frames - done);
            const std::uint64_t blocks = handedOver / 480 - before;
            if (blocks > 0)
                deliveries.push_back({at + n * 20'000, static_cast<std::uint32_t>(blocks)});
        }
    }
    return deliveries;
}

// Drives the pacer from the start at 0 until `end`, waking `lateBy` after each time it asks.
Cycles drive(CyclePacer& pacer, const std::vector<Delivery>& deliveries, std::uint64_t end,
             std::uint64_t lateBy = 300'000) {
    Cycles run;
    pacer.start(0, 100 * ms);
    std::int64_t number = 0;
    std::vector<float> block(blockFrames);
    auto drain = [&](std::uint64_t now) {
        while (const float* cycle = pacer.next(now)) {
            run.at.push_back(now);
            run.blocks.push_back(static_cast<std::int64_t>(cycle[0]) - 1);
        }
    };
    std::size_t next = 0;
    for (;;) {
        const std::uint64_t wake = pacer.wakeAt() + lateBy;
        if (next < deliveries.size() && deliveries[next].at <= wake) {
            const Delivery& d = deliveries[next++];
            if (d.at > end) break;
            for (std::uint32_t i = 0; i < d.blocks; ++i) {
                std::fill(block.begin(), block.end(), static_cast<float>(++number));
                pacer.push(block.data(), d.at);
            }
            drain(d.at);
        } else {
            if (wake > end) break;
            drain(wake);
        }
    }
    run.counts = pacer.counts();
    return run;
}

CyclePacer director() {
    return CyclePacer(blockFrames, CyclePacer::Settings{});
}

TEST(CyclePacer, EveryBlockGoesAtASteadyPaceWhateverSizeTheServerHandsItOverIn) {
    // The sound server's own cycle: the director's record fragment, and what PipeWire runs at
    // by default, or forced to against crackling, up to its limit.
    for (std::uint32_t frames : {240u, 256u, 512u, 768u, 1024u, 2048u, 4096u, 8192u}) {
        SCOPED_TRACE(::testing::Message() << frames << " frames at a time");
        CyclePacer pacer = director();
        const auto deliveries = serverCycles(frames, 10);
        const Cycles run = drive(pacer, deliveries, deliveries.back().at);
        std::uint64_t delivered = 0;
        for (const auto& d : deliveries) delivered += d.blocks;
        // What the server hands over together is told apart from blocks that come one by one.
        if (frames < 480) {
            EXPECT_EQ(pacer.blocksTogether(), 1u);
        } else {
            EXPECT_GE(pacer.blocksTogether(), frames / 480);
            EXPECT_LE(pacer.blocksTogether(), frames / 480 + 1);
        }

        EXPECT_EQ(run.counts.lost, 0u);
        EXPECT_TRUE(run.inOrder());
        EXPECT_EQ(run.played() + pacer.queued(), delivered) << "every block went or still waits";
        // Nothing stood in for once the microphone came, but while the pace settles.
        EXPECT_LE(run.standInsAfterTheFirstBlock(), 2u);
        EXPECT_LE(run.mostCyclesIn(50 * ms, 500 * ms), 6u) << "no burst of cycles";
        // A block waits for half the server's cycle on average, the least that spreads what it
        // hands over evenly over the time to its next cycle.
        const double averageWait = double(run.counts.waited) / double(run.played());
        EXPECT_LE(averageWait, double(frames) * 1e9 / 48000 / 2 + 5 * ms);
    }
}

TEST(CyclePacer, BlocksOnTimeRunAsTheyComeAndTheirPaceIsTheMicrophones) {
    // A microphone clock half a percent slow or fast, and fragments that come unevenly: each
    // block still runs the moment it is complete, and nothing is stood in for or left out.
    for (double skew : {1.005, 0.995}) {
        CyclePacer pacer = director();
        auto deliveries = serverCycles(480, 20, 20 * ms, skew);
        for (std::size_t i = 0; i < deliveries.size(); i += 7) deliveries[i].at += 3 * ms;
        const Cycles run = drive(pacer, deliveries, deliveries.back().at);
        EXPECT_EQ(run.counts.standIns, 0u) << skew;
        EXPECT_EQ(run.counts.longestWait, 0u) << skew;
        EXPECT_EQ(run.counts.givenBack, 0u) << skew;
    }
}

TEST(CyclePacer, ALateBurstIsStoodInForOnTimeAndThenPlayedWhole) {
    // On time, then held back 30 ms, then three blocks at once, then on time again.
    std::vector<Delivery> deliveries{{20 * ms, 1}, {52 * ms, 3}};
    for (std::uint64_t at = 60; at < 15000; at += 10) deliveries.push_back({at * ms, 1});
    const auto until = [&](std::uint64_t endMs) {
        std::vector<Delivery> cut;
        for (const auto& d : deliveries) {
            if (d.at <= endMs * ms) cut.push_back(d);
        }
        return cut;
    };
    CyclePacer pacer = director();
    const Cycles run = drive(pacer, until(5000), 5000 * ms);
    ASSERT_GE(run.at.size(), 4u);
    EXPECT_EQ(run.blocks[0], 0);
    EXPECT_EQ(run.blocks[1], -1) << "due at 30, stood in for at 35";
    EXPECT_EQ(run.blocks[2], -1) << "due at 40, stood in for at 45";
    EXPECT_EQ(run.counts.standIns, 2u);
    EXPECT_EQ(run.counts.lost, 0u);
    EXPECT_TRUE(run.inOrder());
    EXPECT_EQ(run.played() + pacer.queued(), 4u + (5000 - 60) / 10 + 1);
    // The two blocks of delay the burst left ride out the next late burst, should there be one
    // soon; once none came for ten seconds they are given back.
    EXPECT_EQ(run.counts.givenBack, 0u);
    EXPECT_GE(pacer.queued(), 2u);
    CyclePacer later = director();
    const Cycles calm = drive(later, until(15000), 15000 * ms);
    EXPECT_GE(calm.counts.givenBack, 20 * ms);
    EXPECT_LE(later.queued(), 1u);
    EXPECT_EQ(calm.played() + later.queued(), 4u + (15000 - 60) / 10);
}

TEST(CyclePacer, ASilentMicrophoneIsStoodInForEveryPeriodAndNoneOfItsBlocksGoesWhenItStarts) {
    CyclePacer pacer = director();
    std::vector<Delivery> deliveries;
    for (std::uint64_t at = 401; at < 1000; at += 10) deliveries.push_back({at * ms, 1});
    const Cycles run = drive(pacer, deliveries, 1000 * ms);
    // The first block is given 100 ms, then one period each, until the microphone starts.
    EXPECT_EQ(std::count(run.blocks.begin(), run.blocks.begin() + 30, -1), 30);
    EXPECT_EQ(run.counts.standIns, 30u);
    EXPECT_EQ(run.played(), deliveries.size()) << "each ran as it came";
    EXPECT_EQ(run.counts.longestWait, 0u);
}

TEST(CyclePacer, AServerHandingOverMoreAtOnceThanTheQueueHoldsLosesTheOldestAndSaysSo) {
    CyclePacer::Settings settings;
    settings.capacity = 8;
    CyclePacer pacer(blockFrames, settings);
    // 12 blocks every 120 ms: 4 more than the queue holds each time.
    std::vector<Delivery> deliveries;
    for (std::uint64_t at = 120; at <= 1200; at += 120) deliveries.push_back({at * ms, 12});
    const Cycles run = drive(pacer, deliveries, 1200 * ms);
    EXPECT_GE(run.counts.lost, 4u * 9);
    EXPECT_GE(run.counts.brokenUp, 9u) << "after each hand-over the queue runs dry";
    EXPECT_TRUE(run.inOrder());
    EXPECT_EQ(run.played() + pacer.queued() + run.counts.lost, 120u);
}

TEST(CyclePacer, AServerCatchingUpOnABacklogLosesItsOldestBlocksButDoesNotBreakUp) {
    // Three seconds of microphone within 30 ms, as a source that resumes from a pause does,
    // then on time again.
    CyclePacer pacer = director();
    std::vector<Delivery> deliveries;
    for (std::uint64_t at = 20; at < 50; ++at) deliveries.push_back({at * ms, 10});
    for (std::uint64_t at = 60; at < 3000; at += 10) deliveries.push_back({at * ms, 1});
    const Cycles run = drive(pacer, deliveries, 3000 * ms);
    // All but what the queue holds and the few cycles that ran meanwhile.
    EXPECT_GE(run.counts.lost, 300u - 68 - 4);
    EXPECT_EQ(run.played() + pacer.queued() + run.counts.lost, 300u + (3000 - 60) / 10);
    EXPECT_LE(run.counts.brokenUp, 1u);
    EXPECT_TRUE(run.inOrder());
    // The delay the backlog left is given back.
    EXPECT_LE(pacer.queued(), 1u);
}

TEST(CyclePacer, ACallerHeldUpRunsWhatWaitedAtOnceAndAtMostItsLimitOfStandIns) {
    CyclePacer pacer = director();
    std::vector<float> block(blockFrames, 1.0f);
    pacer.start(0, 100 * ms);
    pacer.push(block.data(), 20 * ms);
    ASSERT_NE(pacer.next(20 * ms), nullptr);
    // Three blocks came while the caller was held up for a second; they all go at once.
    for (int i = 0; i < 3; ++i) pacer.push(block.data(), 500 * ms);
    int cycles = 0;
    while (pacer.next(1000 * ms) != nullptr) ++cycles;
    EXPECT_EQ(cycles, 3 + 8) << "the three blocks, then the limit of stand-ins";
    EXPECT_EQ(pacer.next(1000 * ms), nullptr);
    EXPECT_LE(pacer.wakeAt(), 1015 * ms);
}

TEST(CyclePacer, AStartDropsWhatWaitedAndCountsAfresh) {
    CyclePacer pacer = director();
    std::vector<float> block(blockFrames, 1.0f);
    pacer.start(0, 100 * ms);
    for (int i = 0; i < 5; ++i) pacer.push(block.data(), 20 * ms);
    ASSERT_NE(pacer.next(20 * ms), nullptr);
    pacer.start(1000 * ms, 100 * ms);
    EXPECT_EQ(pacer.queued(), 0u);
    EXPECT_EQ(pacer.counts(), CyclePacer::Counts{});
    EXPECT_EQ(pacer.wakeAt(), 1105 * ms);
}

}  // namespace
}  // namespace talvane

// Audio cycles at the microphone's pace from blocks of any size: 10 ms blocks, 5 ms of
// tolerance (7 for blocks that come one at a time). A simulated sound server hands the
// microphone over as a real one does, in cycles of its own size, and a simulated caller wakes
// when the pacer asks it to (a little late, as a timer does), or is held up as a busy machine
// holds a program. Each block carries its number, so a test sees which blocks went, in which
// order, and how late each was heard.

#include "cycle_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvane {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t period = 10 * ms;
// The samples don't matter, only which block they are: the last of them carries its number, and
// a cut fades across the first four.
constexpr std::uint32_t blockFrames = 8;
constexpr std::uint32_t spliceFrames = 4;

// When the server hands over how many blocks, and when the microphone had the last of them
// (0: as it hands them over).
struct Delivery {
    std::uint64_t at;
    std::uint32_t blocks;
    std::uint64_t caught = 0;
};

// A time the caller does nothing: whatever the server hands over meanwhile is read once it ends,
// after its timer has fired if `timerFirst` (a main loop that runs its timers before it reads).
struct Hold {
    std::uint64_t from;
    std::uint64_t until;
    bool timerFirst = false;
};

// What the caller saw of the cycles.
struct Cycles {
    std::vector<std::uint64_t> at;     // when each cycle ran
    std::vector<std::int64_t> blocks;  // the block each took, -1 for a stand-in
    // How long after the microphone caught it each block ran (a stand-in: none).
    std::vector<std::int64_t> delay;
    std::uint64_t pushed = 0;  // blocks handed in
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
    // The longest and the shortest delay of the blocks that ran in [from, to).
    std::int64_t longestDelay(std::uint64_t from, std::uint64_t to) const {
        std::int64_t longest = 0;
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (at[i] >= from && at[i] < to && blocks[i] >= 0)
                longest = std::max(longest, delay[i]);
        }
        return longest;
    }
    std::int64_t shortestDelay(std::uint64_t from, std::uint64_t to) const {
        std::int64_t shortest = INT64_MAX;
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (at[i] >= from && at[i] < to && blocks[i] >= 0)
                shortest = std::min(shortest, delay[i]);
        }
        return shortest;
    }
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
            const auto caught =
                first + static_cast<std::uint64_t>(double(handedOver / 480) * 1e7 * skew);
            if (blocks > 0)
                deliveries.push_back({at + n * 20'000, static_cast<std::uint32_t>(blocks), caught});
        }
    }
    return deliveries;
}

// Cycles of `frames` until `switchAt`, of `then` from there on.
std::vector<Delivery> serverSwitching(std::uint32_t frames, std::uint32_t then,
                                      std::uint64_t switchAt, double seconds) {
    std::vector<Delivery> deliveries;
    for (const Delivery& d : serverCycles(frames, double(switchAt) / 1e9)) deliveries.push_back(d);
    const std::uint64_t from = deliveries.empty() ? 0 : deliveries.back().at;
    for (const Delivery& d : serverCycles(then, seconds - double(from) / 1e9, from))
        deliveries.push_back(d);
    return deliveries;
}

const Hold* holding(std::uint64_t t, const std::vector<Hold>& holds) {
    for (const Hold& h : holds) {
        if (t >= h.from && t < h.until) return &h;
    }
    return nullptr;
}

// Drives the pacer from the start at 0 until `end`, waking `lateBy` after each time it asks, or
// when a block comes; while held, it reads and runs nothing.
Cycles drive(CyclePacer& pacer, const std::vector<Delivery>& deliveries, std::uint64_t end,
             const std::vector<Hold>& holds = {}, std::uint64_t lateBy = 300'000) {
    Cycles run;
    pacer.start(0, 100 * ms);
    std::int64_t number = 0;
    // When the microphone caught each block: a hand-over's last block just now, those before it
    // a period apart.
    std::vector<std::uint64_t> caught;
    std::vector<float> block(blockFrames);
    auto drain = [&](std::uint64_t now) {
        while (const float* cycle = pacer.next(now)) {
            const auto taken = static_cast<std::int64_t>(cycle[blockFrames - 1]) - 1;
            run.at.push_back(now);
            run.blocks.push_back(taken);
            run.delay.push_back(taken >= 0 ? std::int64_t(now) - std::int64_t(caught[taken]) : 0);
        }
    };
    std::size_t next = 0;
    for (;;) {
        std::uint64_t t = pacer.wakeAt() + lateBy;
        if (next < deliveries.size() && deliveries[next].at <= t) t = deliveries[next].at;
        const Hold* hold = holding(t, holds);
        if (hold != nullptr) t = hold->until;
        if (t > end) break;
        if (hold != nullptr && hold->timerFirst) drain(t);
        for (; next < deliveries.size() && deliveries[next].at <= t; ++next) {
            const Delivery& d = deliveries[next];
            for (std::uint32_t i = 0; i < d.blocks; ++i) {
                caught.push_back((d.caught != 0 ? d.caught : d.at) - (d.blocks - 1 - i) * period);
                std::fill(block.begin(), block.end(), static_cast<float>(++number));
                pacer.push(block.data(), t);
                ++run.pushed;
            }
        }
        drain(t);
    }
    run.counts = pacer.counts();
    return run;
}

CyclePacer::Settings directorSettings() {
    CyclePacer::Settings settings;
    settings.splice = spliceFrames;
    return settings;
}

CyclePacer director() {
    return CyclePacer(blockFrames, directorSettings());
}

// The longest the server kept a block, from when the microphone caught it until it handed it over.
std::int64_t serverKeeps(const std::vector<Delivery>& deliveries) {
    std::int64_t longest = 0;
    for (const auto& d : deliveries) {
        const std::uint64_t last = d.caught != 0 ? d.caught : d.at;
        longest =
            std::max(longest, std::int64_t(d.at) - std::int64_t(last - (d.blocks - 1) * period));
    }
    return longest;
}

std::uint64_t delivered(const std::vector<Delivery>& deliveries) {
    std::uint64_t blocks = 0;
    for (const auto& d : deliveries) blocks += d.blocks;
    return blocks;
}

TEST(CyclePacer, EveryBlockGoesAtASteadyPaceWhateverSizeTheServerHandsItOverIn) {
    // The sound server's own cycle: the director's record fragment, and what PipeWire runs at
    // by default, or forced to against crackling, up to its limit.
    for (std::uint32_t frames : {240u, 256u, 512u, 768u, 1024u, 2048u, 4096u, 8192u}) {
        SCOPED_TRACE(::testing::Message() << frames << " frames at a time");
        CyclePacer pacer = director();
        const auto deliveries = serverCycles(frames, 10);
        const Cycles run = drive(pacer, deliveries, deliveries.back().at);
        // What the server hands over together is told apart from blocks that come one by one.
        if (frames < 480) {
            EXPECT_EQ(pacer.blocksTogether(), 1u);
        } else {
            EXPECT_GE(pacer.blocksTogether(), frames / 480);
            EXPECT_LE(pacer.blocksTogether(), frames / 480 + 1);
        }

        EXPECT_EQ(run.counts.lost, 0u);
        EXPECT_EQ(run.counts.dropped, 0u);
        EXPECT_EQ(run.counts.heldUp, 0u);
        EXPECT_EQ(run.counts.brokenUp, 0u);
        EXPECT_TRUE(run.inOrder());
        EXPECT_EQ(run.played() + pacer.queued(), delivered(deliveries))
            << "every block went or still waits";
        // Nothing stood in for once the microphone came, but while the pace settles.
        EXPECT_LE(run.standInsAfterTheFirstBlock(), 2u);
        EXPECT_LE(run.mostCyclesIn(50 * ms, 500 * ms), 6u) << "no burst of cycles";
        // Every block is heard as late as the server kept the one it kept longest, the least
        // that spreads its cycles evenly, and less than a block later: whole blocks of wait
        // beyond that are taken out. Only the start came late, which is the streams' and not the
        // server's unevenness: no block is kept for it, as one is for ten seconds after a server
        // came late again.
        std::uint64_t lastStandIn = 0;
        for (std::size_t i = 0; i < run.at.size(); ++i)
            lastStandIn = run.blocks[i] < 0 ? run.at[i] : lastStandIn;
        EXPECT_LT(lastStandIn, 500 * ms);
        const std::int64_t needed = serverKeeps(deliveries);
        EXPECT_LT(run.longestDelay(500 * ms, 10'000 * ms), needed + std::int64_t(period));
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
        EXPECT_EQ(run.counts.dropped, 0u) << skew;
    }
}

// PipeWire's pulse server hands the microphone over in pieces of its graph's cycle, 256 frames,
// and now and then one a cycle late, with the next. A block that comes a piece late is no gap:
// nothing is stood in for, and every block runs as it comes, not a period later.
TEST(CyclePacer, BlocksInPipeWiresSmallPiecesRunAsTheyComeWhenAPieceIsACycleLate) {
    constexpr std::uint64_t piece = 256ull * 1'000'000'000 / 48000;
    auto deliveries = serverCycles(256, 10);
    for (std::size_t i = 50; i < deliveries.size(); i += 13) deliveries[i].at += piece;
    CyclePacer pacer = director();
    const Cycles run = drive(pacer, deliveries, deliveries.back().at);
    EXPECT_EQ(run.standInsAfterTheFirstBlock(), 0u);
    EXPECT_EQ(run.counts.dropped, 0u);
    std::int64_t all = 0;
    std::int64_t blocks = 0;
    for (std::size_t i = 0; i < run.at.size(); ++i) {
        if (run.at[i] < 1000 * ms || run.blocks[i] < 0) continue;
        all += run.delay[i];
        ++blocks;
    }
    ASSERT_GT(blocks, 0);
    // The microphone catches a block within a piece of handing it over, a cycle later at most.
    EXPECT_LE(all / blocks, std::int64_t(piece)) << "on average";
    EXPECT_LE(run.longestDelay(1000 * ms, 10'000 * ms), 2 * std::int64_t(piece) + std::int64_t(ms));
}

// A machine that holds the caller up for a while: the cycles it missed are gone, what piled up
// at the server meanwhile is left out, and the delay is what it was within a second, with no
// burst of cycles at any time, whatever the server's cycle.
TEST(CyclePacer, AHoldLeavesNoDelayBehindAndRunsNoBurst) {
    for (std::uint32_t frames : {256u, 1024u, 4096u}) {
        for (std::uint64_t held : {150u, 300u, 1000u}) {
            SCOPED_TRACE(::testing::Message() << frames << " frames, held " << held << " ms");
            CyclePacer pacer = director();
            const auto deliveries = serverCycles(frames, 6);
            const std::uint64_t from = 2000 * ms;
            const std::uint64_t until = from + held * ms;
            const Cycles run = drive(pacer, deliveries, 6000 * ms, {{from, until}});

            const std::int64_t before = run.longestDelay(1000 * ms, from);
            EXPECT_LE(run.longestDelay(until + 1000 * ms, 6000 * ms), before + 10 * ms);
            EXPECT_LE(run.mostCyclesIn(100 * ms, 200 * ms), 12u) << "no burst of cycles";
            EXPECT_EQ(run.counts.heldUp, 1u);
            EXPECT_EQ(run.counts.brokenUp, 0u);
            EXPECT_GE(run.counts.dropped, (held - 30) / 10) << "what piled up is left out";
            EXPECT_TRUE(run.inOrder());
            EXPECT_EQ(run.played() + pacer.queued() + run.counts.dropped + run.counts.lost,
                      run.pushed);
            // Whole again right after: nothing stood in for a second after the hold.
            std::size_t standIns = 0;
            for (std::size_t i = 0; i < run.at.size(); ++i)
                standIns += run.at[i] > until + 200 * ms && run.blocks[i] < 0 ? 1 : 0;
            EXPECT_LE(standIns, 1u);
        }
    }
}

// After a hold the listeners heard as a gap, the cycles take up the microphone's pace from the
// first block it brings after the pile the server kept, whichever the caller heard of first when
// it woke, its timer or the pile: no two cycles go out less than a period apart, so a listener
// whose jitter buffer starts afresh on them keeps no frame more than before the hold.
TEST(CyclePacer, AfterAHeardHoldTheCyclesTakeUpTheMicrophonesPaceAtOnce) {
    for (bool timerFirst : {false, true}) {
        for (std::uint64_t held : {150u, 300u, 1000u}) {
            // The hold ends 1 to 9 ms before the microphone's next block.
            for (std::uint64_t before : {1u, 4u, 9u}) {
                SCOPED_TRACE(::testing::Message() << "held " << held << " ms, " << before
                                                  << " ms before a block, timer first "
                                                  << timerFirst);
                CyclePacer pacer = director();
                const auto deliveries = serverCycles(480, 4);
                const std::uint64_t until = 2030 * ms - before * ms;
                const Cycles run =
                    drive(pacer, deliveries, 4000 * ms, {{until - held * ms, until, timerFirst}});

                const auto first = static_cast<std::size_t>(
                    std::find_if(run.at.begin(), run.at.end(),
                                 [&](std::uint64_t at) { return at >= until; }) -
                    run.at.begin());
                ASSERT_LT(first, run.at.size());
                const auto brought = std::find_if(deliveries.begin(), deliveries.end(),
                                                  [&](const Delivery& d) { return d.at > until; });
                ASSERT_NE(brought, deliveries.end());
                EXPECT_EQ(run.at[first], brought->at) << "the first block after it, as it comes";
                EXPECT_GE(run.blocks[first], 0);
                EXPECT_LE(run.delay[first], run.longestDelay(1000 * ms, until - held * ms));
                for (std::size_t i = first + 1; i < run.at.size(); ++i) {
                    ASSERT_GE(run.at[i] - run.at[i - 1], period - std::uint64_t(ms))
                        << "cycle " << i - first << " after the hold";
                }
                EXPECT_TRUE(run.inOrder());
                EXPECT_EQ(run.counts.heldUp, 1u);
                EXPECT_EQ(run.played() + pacer.queued() + run.counts.dropped, run.pushed);
            }
        }
    }
}

// One block late by more than the tolerance: a silent cycle stands in for it on time, and the
// delay it left (the block runs a period late, the rest after it) is gone again within a second,
// as one left-out block, without a burst.
TEST(CyclePacer, ASingleLateBlockNeverRaisesTheDelayForGood) {
    for (std::uint32_t frames : {480u, 4096u}) {
        SCOPED_TRACE(::testing::Message() << frames << " frames at a time");
        auto deliveries = serverCycles(frames, 5);
        const auto late = std::find_if(deliveries.begin(), deliveries.end(),
                                       [](const Delivery& d) { return d.at >= 2000 * ms; });
        ASSERT_NE(late, deliveries.end());
        late->at += 8 * ms;
        CyclePacer pacer = director();
        const Cycles run = drive(pacer, deliveries, 5000 * ms);
        const std::int64_t before = run.longestDelay(1000 * ms, 2000 * ms);
        EXPECT_GT(run.longestDelay(2000 * ms, 2100 * ms), before) << "the late block waited";
        EXPECT_LE(run.longestDelay(3000 * ms, 5000 * ms), before + std::int64_t(ms));
        EXPECT_EQ(run.standInsAfterTheFirstBlock(), 1u);
        EXPECT_LE(run.counts.dropped, 1u) << "a block's worth at most is left out";
        EXPECT_EQ(run.counts.heldUp, 0u) << "one stand-in is no gap anyone hears";
        EXPECT_LE(run.mostCyclesIn(100 * ms, 200 * ms), 12u);
    }
}

// A server that now and then hands two of its cycles over at once, as PipeWire does beside
// other busy streams: once is a late burst, left out; again and again, the delay that covers it
// is kept, and the doubled hand-overs are heard whole. Once the server has been even for ten
// seconds, the delay goes.
TEST(CyclePacer, AServerLateAgainAndAgainIsRiddenOutAndItsDelayGivenBackOnceItIsEven) {
    constexpr std::uint64_t cycle = 4096ull * 1'000'000'000 / 48000;
    // Every tenth cycle from 2.5 s to 7 s comes with the next: at 2.6, 3.4, 4.3, 5.1, 6.0, 6.8 s.
    auto deliveries = serverCycles(4096, 22);
    for (Delivery& d : deliveries) {
        const std::uint64_t k = (d.at - 20 * ms) / cycle;
        if (d.at > 2500 * ms && d.at < 7000 * ms && k % 10 == 0) d.at = 20 * ms + (k + 1) * cycle;
    }
    std::stable_sort(deliveries.begin(), deliveries.end(),
                     [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
    CyclePacer pacer = director();
    const Cycles run = drive(pacer, deliveries, 22'000 * ms);
    const std::int64_t even = run.longestDelay(1500 * ms, 2500 * ms);
    // From the third doubled hand-over on, nothing is stood in for, and the delay is one cycle
    // more, no further.
    std::size_t standIns = 0;
    for (std::size_t i = 0; i < run.at.size(); ++i)
        standIns += run.at[i] > 4000 * ms && run.at[i] < 7000 * ms && run.blocks[i] < 0 ? 1 : 0;
    EXPECT_EQ(standIns, 0u);
    EXPECT_LE(run.longestDelay(4000 * ms, 7000 * ms), even + std::int64_t(cycle) + 25 * ms);
    EXPECT_LE(run.mostCyclesIn(100 * ms, 200 * ms), 12u);
    // Even again from 6.9 s: back to one cycle's delay ten seconds later, and a window.
    EXPECT_GE(run.longestDelay(15'000 * ms, 16'000 * ms), even + std::int64_t(cycle) / 2);
    EXPECT_LE(run.longestDelay(18'000 * ms, 22'000 * ms), even + 5 * std::int64_t(ms));
    // Only the first two doubled hand-overs broke up, and a server of such large cycles broke
    // them up, however idle the computer.
    EXPECT_EQ(run.counts.brokenUp, 2u);
    EXPECT_EQ(run.counts.heldUp, 0u);
    EXPECT_TRUE(run.inOrder());
}

// The same server made to run in small cycles once it was ridden out: the delay kept for its
// unevenness is one of its cycles at most, so it goes with the large cycle, within a second.
TEST(CyclePacer, TheDelayKeptForAnUnevenServerFollowsItsCycleDown) {
    constexpr std::uint64_t cycle = 4096ull * 1'000'000'000 / 48000;
    auto deliveries = serverCycles(4096, 6);
    for (Delivery& d : deliveries) {
        const std::uint64_t k = (d.at - 20 * ms) / cycle;
        if (d.at > 2500 * ms && k % 10 == 0) d.at = 20 * ms + (k + 1) * cycle;
    }
    std::stable_sort(deliveries.begin(), deliveries.end(),
                     [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
    for (const Delivery& d : serverCycles(256, 4, deliveries.back().at)) deliveries.push_back(d);
    CyclePacer pacer = director();
    const Cycles run = drive(pacer, deliveries, 10'000 * ms);
    EXPECT_GE(run.longestDelay(5000 * ms, 6000 * ms), std::int64_t(cycle) + 50 * std::int64_t(ms))
        << "ridden out at the large cycle";
    EXPECT_LE(run.longestDelay(7200 * ms, 10'000 * ms), 11 * std::int64_t(ms)) << "a block at most";
}

// Blocks that come one at a time, every fiftieth of them a little later than the tolerance:
// each is stood in for on time and then takes the next turn, never one in the same period as its
// stand-in. The listeners are sent no more frames than the time has room for, so nothing adds up
// in their jitter buffers, and a server late this often is ridden out with a block of
// delay at most.
TEST(CyclePacer, ALateBlockAfterItsStandInNeverGoesInTheSamePeriod) {
    for (std::uint64_t late : {8u, 9u}) {
        SCOPED_TRACE(::testing::Message() << late << " ms late");
        auto deliveries = serverCycles(480, 20);
        for (std::size_t i = 100; i < deliveries.size(); i += 50) deliveries[i].at += late * ms;
        CyclePacer pacer = director();
        const Cycles run = drive(pacer, deliveries, 20'000 * ms);
        const auto cyclesIn = [&](std::uint64_t from, std::uint64_t to) {
            return std::count_if(run.at.begin(), run.at.end(),
                                 [&](std::uint64_t at) { return at >= from && at < to; });
        };
        EXPECT_LE(cyclesIn(1000 * ms, 19'000 * ms), 1800 + 2) << "a frame more than the time";
        EXPECT_LE(run.longestDelay(1000 * ms, 20'000 * ms), 20 * std::int64_t(ms));
        EXPECT_LE(run.longestDelay(19'500 * ms, 20'000 * ms), 11 * std::int64_t(ms));
        EXPECT_EQ(run.counts.heldUp, 0u) << "a late block is no gap anyone hears";
    }
}

// PipeWire's pulse server now and then hands a piece over so late that a block's stand-in runs
// before it. The listeners heard the stand-in in its place; a block that comes after it is a
// frame more than the microphone's time had room for, which their jitter buffers would keep as
// delay for good, and run early the blocks after it would send them that frame. Whatever the
// microphone's clock, the listeners are sent no more frames than it made, and the delay is what
// it was before.
TEST(CyclePacer, ABlockThatComesAfterItsStandInSendsTheListenersNoFrameMore) {
    for (double skew : {1.0, 1.001, 0.999}) {
        for (std::uint64_t late : {8u, 12u, 20u}) {
            SCOPED_TRACE(::testing::Message() << "clock " << skew << ", " << late << " ms late");
            auto deliveries = serverCycles(256, 30, 20 * ms, skew);
            // Late once, and again more than ten seconds later: no uneven server.
            for (std::uint64_t when : {2000u, 15'000u}) {
                const auto piece = std::find_if(deliveries.begin(), deliveries.end(),
                                                [&](const Delivery& d) { return d.at >= when * ms; });
                ASSERT_NE(piece, deliveries.end());
                piece->at += late * ms;
                for (auto after = piece + 1; after != deliveries.end() && after->at < piece->at;
                     ++after)
                    after->at = piece->at;  // the pieces behind it come with it
            }
            CyclePacer pacer = director();
            const Cycles run = drive(pacer, deliveries, deliveries.back().at);
            EXPECT_GE(run.standInsAfterTheFirstBlock(), 2u);
            EXPECT_LE(run.counts.cycles + pacer.queued(), run.pushed) << "frames sent beyond made";
            EXPECT_LE(run.longestDelay(25'000 * ms, 30'000 * ms),
                      run.longestDelay(1000 * ms, 2000 * ms) + std::int64_t(ms));
            EXPECT_EQ(run.counts.heldUp, 0u);
            EXPECT_TRUE(run.inOrder());
        }
    }
}

// A server late again within ten seconds has the delay that covers it kept until it has been on
// time for ten seconds. Late once more long after that, it is a moment again: nothing is kept for
// it, as for a server never late before.
TEST(CyclePacer, ALateHandOverLongAfterTheServerWasUnevenKeepsNothing) {
    auto deliveries = serverCycles(256, 30);
    for (std::uint64_t when : {2000u, 4000u, 18'000u}) {
        const auto piece = std::find_if(deliveries.begin(), deliveries.end(),
                                        [&](const Delivery& d) { return d.at >= when * ms; });
        ASSERT_NE(piece, deliveries.end());
        piece->at += 12 * ms;
        for (auto after = piece + 1; after != deliveries.end() && after->at < piece->at; ++after)
            after->at = piece->at;  // the pieces behind it come with it
    }
    CyclePacer pacer = director();
    const Cycles run = drive(pacer, deliveries, deliveries.back().at);
    const std::int64_t before = run.longestDelay(1000 * ms, 2000 * ms);
    EXPECT_GE(run.shortestDelay(5000 * ms, 6000 * ms), before + 5 * std::int64_t(ms))
        << "kept while the server is uneven";
    EXPECT_LE(run.longestDelay(15'000 * ms, 18'000 * ms), before + std::int64_t(ms));
    EXPECT_LE(run.longestDelay(19'000 * ms, 30'000 * ms), before + std::int64_t(ms));
}

// A server late every second or so keeps a block waiting, ridden out. The turns keep the
// microphone's time meanwhile, whatever the system's clock does: by the system's, a microphone a
// little slow would see the waiting blocks sent on to the listeners a little faster than it made
// them, and a little fast would see them left out.
TEST(CyclePacer, WhileBlocksWaitTheCyclesKeepTheMicrophonesClock) {
    for (double skew : {1.0, 1.001, 0.999, 1.002}) {
        SCOPED_TRACE(::testing::Message() << "clock " << skew);
        auto deliveries = serverCycles(256, 60, 20 * ms, skew);
        for (std::size_t i = 100; i < deliveries.size(); i += 97) {
            deliveries[i].at += 8 * ms;
            if (i + 1 < deliveries.size())
                deliveries[i].at = std::min(deliveries[i].at, deliveries[i + 1].at);
        }
        CyclePacer pacer = director();
        const Cycles run = drive(pacer, deliveries, deliveries.back().at);
        EXPECT_GT(run.counts.waited / run.counts.cycles, 5 * ms) << "blocks wait";
        for (std::uint64_t t = 5000 * ms; t < 60'000 * ms; t += 5000 * ms) {
            const auto cycles = std::count_if(run.at.begin(), run.at.end(),
                                              [&](std::uint64_t at) { return at < t; });
            const double made = double(t - 20 * ms) / (double(period) * skew);
            EXPECT_NEAR(double(cycles), made, 1.5) << "cycles beside blocks made by " << t / ms;
        }
        EXPECT_LE(run.counts.dropped, run.counts.standIns) << "nothing left out for the clock";
    }
}

TEST(CyclePacer, ALateBurstIsStoodInForOnTimeAndWhatCameLateIsLeftOut) {
    // On time, then nothing for 100 ms, then eleven blocks at once, then on time again.
    std::vector<Delivery> deliveries;
    for (std::uint64_t at = 20; at < 1000; at += 10) deliveries.push_back({at * ms, 1});
    deliveries.push_back({1100 * ms, 11});
    for (std::uint64_t at = 1110; at < 3000; at += 10) deliveries.push_back({at * ms, 1});
    CyclePacer pacer = director();
    const Cycles run = drive(pacer, deliveries, 3000 * ms);
    EXPECT_GE(run.standInsAfterTheFirstBlock(), 9u) << "stood in for on time";
    EXPECT_EQ(run.counts.heldUp, 1u) << "the gap is heard";
    EXPECT_GE(run.counts.dropped, 8u) << "at once, not replayed late";
    EXPECT_TRUE(run.inOrder());
    EXPECT_LE(run.longestDelay(1100 * ms, 3000 * ms), 30 * std::int64_t(ms));
    EXPECT_LE(run.longestDelay(1750 * ms, 3000 * ms), std::int64_t(ms));
    EXPECT_LE(run.mostCyclesIn(100 * ms, 200 * ms), 12u);
}

// Only a gap the listeners hear is counted as one: nothing for 30 ms passes unnoticed, nothing
// for 60 ms does not.
TEST(CyclePacer, AGapIsCountedOnlyWhenItIsLongEnoughToBeHeard) {
    for (const auto& [gapMs, counted] : {std::pair{30u, 0u}, std::pair{60u, 1u}}) {
        SCOPED_TRACE(::testing::Message() << gapMs << " ms without a block");
        std::vector<Delivery> deliveries;
        for (std::uint64_t at = 20; at < 3000; at += 10) {
            if (at > 1000 && at < 1000 + gapMs) continue;
            deliveries.push_back({at * ms, 1});
        }
        CyclePacer pacer = director();
        const Cycles run = drive(pacer, deliveries, 3000 * ms);
        EXPECT_EQ(run.counts.heldUp, counted);
    }
}

TEST(CyclePacer, TheDelayFollowsTheServersCycleDownAgain) {
    // PipeWire running in cycles of 4096 frames, then of 256: within a second the blocks are
    // heard as soon as they come again, and the cycle judged is the new one.
    const auto deliveries = serverSwitching(4096, 256, 3000 * ms, 6);
    CyclePacer pacer = director();
    const Cycles run = drive(pacer, deliveries, 6000 * ms);
    EXPECT_GE(run.longestDelay(2000 * ms, 3000 * ms), 60 * std::int64_t(ms));
    EXPECT_LE(run.longestDelay(4000 * ms, 6000 * ms), 10 * std::int64_t(ms));
    EXPECT_EQ(pacer.blocksTogether(), 1u);
    EXPECT_LE(run.mostCyclesIn(100 * ms, 200 * ms), 12u);
    // And up again: the blocks are whole once the larger cycle is judged.
    const auto up = serverSwitching(256, 4096, 3000 * ms, 6);
    CyclePacer again = director();
    const Cycles larger = drive(again, up, 6000 * ms);
    EXPECT_GE(again.blocksTogether(), 8u);
    std::size_t standIns = 0;
    for (std::size_t i = 0; i < larger.at.size(); ++i)
        standIns += larger.at[i] > 3500 * ms && larger.blocks[i] < 0 ? 1 : 0;
    EXPECT_LE(standIns, 1u);
}

TEST(CyclePacer, ASilentMicrophoneIsStoodInForEveryPeriodAndNoneOfItsBlocksGoesWhenItStarts) {
    CyclePacer pacer = director();
    std::vector<Delivery> deliveries;
    for (std::uint64_t at = 401; at < 1000; at += 10) deliveries.push_back({at * ms, 1});
    const Cycles run = drive(pacer, deliveries, 1000 * ms);
    // The first block is given 100 ms, then one period each, until the microphone starts.
    EXPECT_EQ(std::count(run.blocks.begin(), run.blocks.begin() + 30, -1), 30);
    EXPECT_EQ(run.counts.standIns, 30u);
    EXPECT_EQ(run.counts.heldUp, 0u) << "a microphone that hasn't started broke nothing up";
    EXPECT_EQ(run.played(), deliveries.size()) << "each ran as it came";
    EXPECT_EQ(run.counts.longestWait, 0u);
}

// A computer busy with other work, as it holds a sound server up: every fourth of the server's
// hand-overs comes late, with the next, and every 700 ms from 1 s on it hands nothing over for
// 70 ms, then all it kept at once.
std::vector<Delivery> onABusyComputer(std::vector<Delivery> deliveries) {
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        Delivery& d = deliveries[i];
        if (d.caught == 0) d.caught = d.at;
        if (i % 4 == 1 && i + 1 < deliveries.size()) d.at = deliveries[i + 1].at;
        if (d.at >= 1000 * ms && (d.at - 1000 * ms) % (700 * ms) < 70 * ms)
            d.at += 70 * ms - (d.at - 1000 * ms) % (700 * ms);
    }
    std::stable_sort(deliveries.begin(), deliveries.end(),
                     [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
    return deliveries;
}

// A server made to run in cycles of `frames` that now and then, from 2.5 s on, hands one of them
// over a cycle late, with the next, as PipeWire at a forced large cycle does on an idle machine.
std::vector<Delivery> aCycleLateNowAndThen(std::uint32_t frames, double seconds) {
    const std::uint64_t cycle = std::uint64_t{frames} * 1'000'000'000 / 48000;
    auto deliveries = serverCycles(frames, seconds);
    for (Delivery& d : deliveries) {
        const std::uint64_t k = (d.at - 20 * ms) / cycle;
        if (d.at > 2500 * ms && k % 10 == 0) {
            if (d.caught == 0) d.caught = d.at;
            d.at = 20 * ms + (k + 1) * cycle;
        }
    }
    std::stable_sort(deliveries.begin(), deliveries.end(),
                     [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
    return deliveries;
}

// What the window tells the director of the gaps the crew heard: a smaller buffer size for the
// server only where its own cycle, what it hands over at once when on time, leaves them however
// idle the computer; a busy computer where it held the server or the cycles up. Told to a busy
// computer whose server runs in small cycles, the buffer size would make matters worse.
TEST(CyclePacer, TheGapsAreSaidAsTheServersCycleOnlyWhereItsOwnCycleLeavesThem) {
    enum class Says { nothing, bufferSize, busyComputer, both };
    struct Case {
        const char* name;
        std::vector<Delivery> deliveries;
        std::vector<Hold> holds;
        std::uint32_t capacity;
        Says says;
    };
    const std::uint32_t queue = directorSettings().capacity;
    std::vector<Hold> loopHeld;
    for (std::uint64_t at = 1500 * ms; at < 10'000 * ms; at += 2000 * ms)
        loopHeld.push_back({at, at + 120 * ms});
    const Case cases[] = {
        {"PipeWire's own cycle, idle", serverCycles(256, 10), {}, queue, Says::nothing},
        {"PulseAudio's fragments, idle", serverCycles(240, 10), {}, queue, Says::nothing},
        {"PipeWire's own cycle, busy", onABusyComputer(serverCycles(256, 10)), {}, queue,
         Says::busyComputer},
        {"PulseAudio's fragments, busy", onABusyComputer(serverCycles(240, 10)), {}, queue,
         Says::busyComputer},
        {"PipeWire's own cycle, the audio loop held", serverCycles(256, 10), loopHeld, queue,
         Says::busyComputer},
        {"cycles of 1024 frames, busy", onABusyComputer(serverCycles(1024, 10)), {}, queue,
         Says::busyComputer},
        {"cycles of 2048 frames, busy", onABusyComputer(serverCycles(2048, 10)), {}, queue,
         Says::busyComputer},
        {"cycles of 4096 frames, idle", aCycleLateNowAndThen(4096, 10), {}, queue,
         Says::bufferSize},
        {"cycles of 8192 frames beyond a queue of 125 ms", serverCycles(8192, 10), {}, 12,
         Says::bufferSize},
        {"cycles of 4096 frames, the audio loop held", aCycleLateNowAndThen(4096, 10), loopHeld,
         queue, Says::both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CyclePacer::Settings settings = directorSettings();
        settings.capacity = c.capacity;
        CyclePacer pacer(blockFrames, settings);
        const Cycles run = drive(pacer, c.deliveries, 10'000 * ms, c.holds);
        const bool cycle = run.counts.brokenUp > 0;
        const bool computer = run.counts.heldUp > 0;
        const Says says = cycle && computer ? Says::both
                          : cycle           ? Says::bufferSize
                          : computer        ? Says::busyComputer
                                            : Says::nothing;
        EXPECT_EQ(says, c.says) << run.counts.brokenUp << " gaps said as the server's cycle, "
                                << run.counts.heldUp << " as the computer";
    }
}

TEST(CyclePacer, AServerHandingOverMoreAtOnceThanTheQueueHoldsLosesTheOldestAndSaysSo) {
    CyclePacer::Settings settings = directorSettings();
    settings.capacity = 8;
    CyclePacer pacer(blockFrames, settings);
    // 12 blocks every 120 ms: 4 more than the queue holds each time.
    std::vector<Delivery> deliveries;
    for (std::uint64_t at = 120; at <= 1200; at += 120) deliveries.push_back({at * ms, 12});
    const Cycles run = drive(pacer, deliveries, 1200 * ms);
    EXPECT_GE(run.counts.lost, 4u * 9);
    EXPECT_GE(run.counts.brokenUp, 9u) << "after each hand-over the queue runs dry";
    EXPECT_EQ(run.counts.heldUp, 0u) << "the gaps are the server's hand-overs, said as such";
    EXPECT_EQ(run.counts.dropped, 0u) << "what the queue holds is the server's cycle";
    EXPECT_TRUE(run.inOrder());
    EXPECT_EQ(run.played() + pacer.queued() + run.counts.lost, 120u);
}

TEST(CyclePacer, AServerCatchingUpOnABacklogLeavesItOutAndGoesOnWhole) {
    // Three seconds of microphone within 30 ms, as a source that resumes from a pause does,
    // then on time again.
    CyclePacer pacer = director();
    std::vector<Delivery> deliveries;
    for (std::uint64_t at = 20; at < 40; at += 10) deliveries.push_back({at * ms, 1});
    for (std::uint64_t at = 40; at < 70; ++at) deliveries.push_back({at * ms, 10});
    for (std::uint64_t at = 80; at < 3000; at += 10) deliveries.push_back({at * ms, 1});
    const Cycles run = drive(pacer, deliveries, 3000 * ms);
    EXPECT_GE(run.counts.dropped + run.counts.lost, 300u - 10);
    EXPECT_EQ(run.played() + pacer.queued() + run.counts.lost + run.counts.dropped,
              delivered(deliveries));
    EXPECT_EQ(run.counts.brokenUp, 0u);
    EXPECT_TRUE(run.inOrder());
    EXPECT_LE(run.longestDelay(1000 * ms, 3000 * ms), std::int64_t(ms));
    EXPECT_LE(run.mostCyclesIn(100 * ms, 200 * ms), 12u);
}

// Blocks numbered by value, pushed and run by hand.
struct HandFed {
    CyclePacer pacer = director();
    std::vector<float> block = std::vector<float>(blockFrames);

    HandFed() { pacer.start(0, 100 * ms); }
    void push(float value, std::uint64_t at) {
        std::fill(block.begin(), block.end(), value);
        pacer.push(block.data(), at);
    }
    // The next cycle's samples; empty when none is due.
    std::vector<float> next(std::uint64_t at) {
        const float* cycle = pacer.next(at);
        return cycle == nullptr ? std::vector<float>{} : std::vector<float>(cycle, cycle + blockFrames);
    }
};

TEST(CyclePacer, ABlockAfterBlocksLeftOutFadesInAsTheFirstOfThemFadesOut) {
    HandFed fed;
    fed.push(1, 20 * ms);
    ASSERT_FALSE(fed.next(20 * ms).empty());
    fed.push(2, 30 * ms);
    ASSERT_FALSE(fed.next(30 * ms).empty());
    // A late burst on time: blocks 3 to 8 at once, and only what the server's pace and its
    // slack hold goes, spliced onto block 3, what the listeners would have heard next.
    for (float value : {3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}) fed.push(value, 40 * ms);
    EXPECT_EQ(fed.next(40 * ms), (std::vector<float>{3, 3.75f, 4.5f, 5.25f, 6, 6, 6, 6}));
    // The next block after it goes as it is.
    EXPECT_EQ(fed.next(50 * ms), std::vector<float>(blockFrames, 7));
}

// After a hold the listeners heard as a gap, what came before it is as late as the hold, and so
// is the backlog the server recorded meanwhile: the block that waited its turn when the hold
// began is left out, nothing of it is heard as a cut fades, no cycle runs while the server hands
// the backlog over piece by piece (its oldest piece holds what came just before the hold), and the
// first block the microphone brings after the backlog fades in from silence; the backlog's
// newest block only if none comes within a period and the tolerance.
TEST(CyclePacer, NothingFromBeforeAHeardGapIsHeardAfterIt) {
    enum class Backlog { withTheWake, afterTheWake, inPieces };
    for (auto [backlog, nextComes] :
         {std::pair{Backlog::withTheWake, true}, std::pair{Backlog::afterTheWake, true},
          std::pair{Backlog::inPieces, true}, std::pair{Backlog::withTheWake, false},
          std::pair{Backlog::inPieces, false}}) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(backlog) << (nextComes ? ", the next comes" : ""));
        HandFed fed;
        fed.push(1, 20 * ms);
        ASSERT_FALSE(fed.next(20 * ms).empty());
        // Block 2 came a little before its turn, and then the whole program was stopped for
        // 300 ms; the server recorded blocks 3 to 32 meanwhile.
        fed.push(2, 22 * ms);
        ASSERT_TRUE(fed.next(22 * ms).empty());
        const std::uint64_t woke = 330 * ms;
        float value = 3;
        if (backlog != Backlog::withTheWake) {
            EXPECT_TRUE(fed.next(woke).empty()) << "block 2 is not heard late";
        }
        if (backlog == Backlog::inPieces) {
            for (int piece = 0; piece < 5; ++piece) {
                for (int k = 0; k < 6; ++k) fed.push(value++, woke + (piece + 1) * 100'000);
                if (piece < 4) {
                    EXPECT_TRUE(fed.next(woke + (piece + 1) * 100'000).empty())
                        << "nothing of the backlog's older pieces is heard";
                }
            }
        } else {
            while (value <= 32) fed.push(value++, woke + ms);
        }
        EXPECT_TRUE(fed.next(woke + ms).empty()) << "block 32 waits for the next";
        if (nextComes) {
            fed.push(33, woke + 9 * ms);
            const std::vector<float> fadingIn = {0, 8.25f, 16.5f, 24.75f, 33, 33, 33, 33};
            EXPECT_EQ(fed.next(woke + 9 * ms), fadingIn);
        } else {
            // A period and the tolerance of blocks coming one at a time, after the backlog.
            const std::uint64_t wait = fed.pacer.wakeAt();
            EXPECT_GE(wait, woke + 17 * ms);
            EXPECT_LE(wait, woke + 18 * ms);
            const std::vector<float> fadingIn = {0, 8, 16, 24, 32, 32, 32, 32};
            EXPECT_EQ(fed.next(wait), fadingIn);
        }
        EXPECT_TRUE(fed.pacer.followsGap()) << "the echo canceller is told";
        EXPECT_EQ(fed.pacer.counts().heldUp, 1u);
        const std::uint64_t after = nextComes ? woke + 19 * ms : woke + 28 * ms;
        fed.push(34, after);
        EXPECT_EQ(fed.next(after), std::vector<float>(blockFrames, 34));
        EXPECT_FALSE(fed.pacer.followsGap());
    }
}

// A server in large cycles keeps blocks waiting their turns: a caller woken 60 ms late now and
// then, as on a machine beside many busy programs, loses the cycles it missed and no more.
TEST(CyclePacer, ACallerLateByLessThanALargeCycleLosesOnlyTheCyclesItMissed) {
    CyclePacer pacer = director();
    const auto deliveries = serverCycles(4096, 10);
    std::vector<Hold> holds;
    for (std::uint64_t at = 1000 * ms; at < 9000 * ms; at += 700 * ms)
        holds.push_back({at, at + 60 * ms});
    const Cycles run = drive(pacer, deliveries, 10'000 * ms, holds);
    EXPECT_GE(run.played() + 7 * holds.size(), delivered(deliveries) + 2);
    EXPECT_EQ(run.counts.lost, 0u);
}

// A server that dropped what it recorded while the caller was held up hands over only what is
// new: the first of it runs no later than 50 ms after the caller woke, and the pace is kept.
TEST(CyclePacer, AServerThatDroppedItsBacklogIsHeardAgainWithinFiftyMilliseconds) {
    HandFed fed;
    fed.push(1, 20 * ms);
    ASSERT_FALSE(fed.next(20 * ms).empty());
    const std::uint64_t woke = 330 * ms;
    EXPECT_TRUE(fed.next(woke).empty());
    std::uint64_t firstHeard = 0;
    for (std::uint64_t at = woke + 5 * ms; at < woke + 200 * ms && firstHeard == 0;
         at += 10 * ms) {
        fed.push(static_cast<float>(at / ms), at);
        if (!fed.next(at).empty()) firstHeard = at;
        if (firstHeard == 0 && fed.pacer.wakeAt() <= at + 10 * ms) {
            const std::uint64_t wake = fed.pacer.wakeAt();
            if (!fed.next(wake).empty()) firstHeard = wake;
        }
    }
    EXPECT_NE(firstHeard, 0u);
    EXPECT_LE(firstHeard, woke + 50 * ms);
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
    EXPECT_EQ(pacer.wakeAt(), 1100 * ms + CyclePacer::Settings{}.tolerance);
    EXPECT_EQ(pacer.blocksTogether(), 0u);
}

}  // namespace
}  // namespace talvane

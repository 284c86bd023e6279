// The headset's level followed by resampling. The device is a model: it takes a block's worth of
// frames per cycle at its own clock's rate, unevenly, and runs dry when the stream has less. It is
// written once per 10 ms cycle with the block resampled at the ratio the follower gives, kept at
// 240 frames at its lowest, judged over 100 cycles. Like the sound
// server's stream it starts playing once it holds a block beyond the level, and after running
// dry stops, its level unknown, until it holds that much again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "playback_pacing.hpp"

namespace talvane {
namespace {

constexpr std::uint32_t block = 480;
constexpr std::uint32_t level = 240;
constexpr std::uint32_t window = 100;

struct Played {
    std::uint32_t unplayed = 0;  // blocks not played at all
    std::uint32_t dry = 0;       // times the device found the stream empty
    double lowest = 1e9;         // what the stream held before a write, from `watchFrom` on
    double highest = 0;
    double ratioLow = 2;  // the ratio's range
    double ratioHigh = 0;
    double biggestChange = 0;  // the largest change of the ratio from one cycle to the next
    double end = 0;            // what the stream held at the end
};

Played run(
    PlaybackDriftFollower& follower, std::uint32_t cycles, double start, double rate,
    const std::function<double(std::uint32_t)>& uneven = [](std::uint32_t) { return 0.0; },
    std::uint32_t watchFrom = 0) {
    Played p;
    double queued = start;
    double owed = 0;
    double fraction = 0;  // the part of a frame the resampler carries into the next block
    double previous = 1;
    bool playing = true;
    for (std::uint32_t i = 0; i < cycles; ++i) {
        if (i >= watchFrom && playing) {
            p.lowest = std::min(p.lowest, queued);
            p.highest = std::max(p.highest, queued);
        }
        const auto ratio = follower.ratio(
            playing ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(queued))
                    : std::nullopt);
        if (!ratio) {
            ++p.unplayed;
        } else {
            p.ratioLow = std::min(p.ratioLow, *ratio);
            p.ratioHigh = std::max(p.ratioHigh, *ratio);
            if (i > 0) p.biggestChange = std::max(p.biggestChange, std::abs(*ratio - previous));
            previous = *ratio;
            fraction += block * *ratio;
            const double written = std::floor(fraction);
            fraction -= written;
            queued += written;
        }
        if (!playing) {
            playing = queued >= level + block;
            continue;
        }
        const double shift = uneven(i);
        queued -= block * rate + shift - owed;
        owed = shift;
        if (queued < 0) {
            ++p.dry;
            follower.ranDry();
            queued = 0;
            owed = 0;
            playing = false;
        }
    }
    p.end = queued;
    return p;
}

TEST(PlaybackDriftFollower, FollowsClocksThatDriftApartWithinItsBand) {
    // After the first ten seconds: no block lost, never dry, the lowest held within the band a
    // step below the level (give or take what one window's drift adds) and the ratio within
    // a percent, changing by no more than 0.04 % from one cycle to the next.
    const auto alternating = [](std::uint32_t i) { return i % 2 ? 100.0 : -100.0; };
    const auto wobble = [](std::uint32_t i) { return 200 * std::sin(i * 0.05); };
    const struct {
        double rate;
        std::function<double(std::uint32_t)> uneven;
    } cases[] = {
        {0.999, alternating}, {0.9999, alternating}, {1.0, alternating},   {1.0001, alternating},
        {1.001, alternating}, {1.003, alternating},  {0.997, alternating}, {1.003, wobble},
        {0.997, wobble},      {1.007, alternating},  {0.993, alternating},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        PlaybackDriftFollower follower(block, level, window);
        const Played p = run(follower, 6000, level + block, c.rate, c.uneven, 1000);
        EXPECT_EQ(p.unplayed, 0u);
        EXPECT_EQ(p.dry, 0u);
        const double drift = window * block * std::abs(1 - c.rate) + 20;
        EXPECT_GE(p.lowest, level - block / 4 - drift);
        EXPECT_LE(p.highest, level + 2 * 200 + drift);
        EXPECT_GE(p.ratioLow, 1 - PlaybackDriftFollower::maxDeviation);
        EXPECT_LE(p.ratioHigh, 1 + PlaybackDriftFollower::maxDeviation);
        EXPECT_LE(p.biggestChange, 4e-4 + 1e-9);
    }
}

TEST(PlaybackDriftFollower, ASlowStartsExcessIsPlayedAwayWithinFourSeconds) {
    // Two and a half blocks too many take two and a half seconds at a percent; the rest of the
    // way halves with every window.
    PlaybackDriftFollower follower(block, level, window);
    const Played p = run(
        follower, 2000, level + 2.5 * block, 1.0, [](std::uint32_t) { return 0.0; }, 400);
    EXPECT_EQ(p.unplayed, 0u);
    EXPECT_EQ(p.dry, 0u);
    EXPECT_LE(p.highest, level + block / 8);
    EXPECT_GE(p.lowest, level - block / 4 - 20);
}

TEST(PlaybackDriftFollower, AStreamThatSettlesAsItStartsIsNotTakenForADriftingClock) {
    // What a sound server reported of a headset stream in its first 80 cycles of playing, one
    // block written each cycle: a pile left from before it played, then the level rising for a
    // third of a second while the server settled, then falling as the pile is played away. That
    // rise is the start's, not the output's clock running slow; learnt as drift, it drained the
    // stream dry a few seconds later.
    const std::uint32_t reported[] = {
        669,  819,  799,  1257, 1156, 1164, 1135, 1160, 1091, 1102, 1079, 1100, 1091, 1103,
        1085, 1112, 1162, 1162, 1153, 1159, 1144, 1165, 1153, 1155, 1151, 1135, 1154, 1167,
        1167, 1157, 1144, 1153, 1251, 1249, 1247, 1239, 1236, 1240, 1239, 1243, 1234, 1218,
        1224, 1202, 1210, 1213, 1205, 1212, 1194, 1193, 1185, 1198, 1186, 1188, 1175, 1174,
        1169, 1169, 1164, 1167, 1147, 1151, 1144, 1145, 1137, 1139, 1124, 1125, 1120, 1108,
        1110, 1100, 1096, 1084, 1099, 1088, 1088, 1074, 1058, 991};
    PlaybackDriftFollower follower(block, level, window);
    for (const std::uint32_t queued : reported) follower.ratio(queued);
    const Played p = run(follower, 3000, 991, 1.0);
    EXPECT_EQ(p.dry, 0u);
    EXPECT_EQ(p.unplayed, 0u);
    EXPECT_LE(p.end, level + block / 2);
}

TEST(PlaybackDriftFollower, WhileTheStreamRunsDryTheRatioRisesAtOnce) {
    // However wrong the drift it learnt, a stream that ran dry takes more than it was given:
    // the next block is no longer shrunk, and the following ones fill it back to its level.
    PlaybackDriftFollower follower(block, level, window);
    // A level falling by 3 frames a cycle, then a stream that keeps running dry: what a clock
    // learnt the wrong way round looks like from here.
    for (std::uint32_t i = 0; i < 400; ++i) follower.ratio(2000 - 3 * i > 800 ? 2000 - 3 * i : 800);
    for (int i = 0; i < 300; ++i) follower.ratio(1600);
    double ratio = 0;
    for (int i = 0; i < 50; ++i) {
        follower.ranDry();
        ratio = follower.ratio(0).value_or(0);
    }
    EXPECT_GT(ratio, 1.0);
    // One run of dry cycles is one hold-up: the level takes one step for it.
    EXPECT_EQ(follower.level(), level + block / 4);
}

TEST(PlaybackDriftFollower, TheLevelFollowsTheServersCycleUpAndDownAndHeldCyclesDontRaiseIt) {
    PlaybackDriftFollower follower(block, level, window);
    follower.setServerCycle(4096);
    EXPECT_EQ(follower.level(), level + 4096);
    // A hold-up of the device raises it a step on top of the cycle.
    follower.ranDry();
    EXPECT_EQ(follower.level(), level + 4096 + block / 4);
    // The server back to small cycles: the level is back down at once, the step kept.
    follower.setServerCycle(256);
    EXPECT_EQ(follower.level(), level + block / 4);
    // The cycles held up themselves: the stream ran dry for want of writing, and the level stays.
    for (std::uint32_t c = 0; c < 2 * window; ++c) follower.ratio(level);
    follower.ranDry(true);
    EXPECT_EQ(follower.level(), level + block / 4);
}

TEST(PlaybackDriftFollower, APileUpIsNotPlayedAndAnUnknownLevelKeepsTheRatio) {
    PlaybackDriftFollower follower(block, level, window);
    EXPECT_EQ(follower.ratio(std::nullopt), 1.0);
    EXPECT_TRUE(follower.ratio(follower.pileUp()));
    EXPECT_FALSE(follower.ratio(follower.pileUp() + 1));
    EXPECT_TRUE(follower.ratio(level));
}

TEST(PlaybackDriftFollower, RunningDryRaisesTheLevelUpToTwoBlocksAndCalmLowersItAgain) {
    PlaybackDriftFollower follower(block, level, window);
    follower.ranDry();
    EXPECT_EQ(follower.level(), level + block / 4);
    // Each hold-up a second after the last takes the level a step higher, up to two blocks.
    for (int i = 0; i < 20; ++i) {
        for (std::uint32_t c = 0; c < window; ++c) follower.ratio(level);
        follower.ranDry();
    }
    EXPECT_EQ(follower.level(), level + 2 * block);

    // A machine that holds the device up every few seconds: the level climbs until it covers
    // the hold-ups, after which the device runs dry at most when the level is tried lower.
    PlaybackDriftFollower held(block, level, window);
    const auto holdUps = [](std::uint32_t i) { return i % 300 == 0 ? 500.0 : 0.0; };
    const Played p = run(held, 6000, level + block, 1.0, holdUps);
    EXPECT_GT(held.level(), level);
    EXPECT_LE(p.dry, 4u);
    const Played later = run(held, 6000, held.level(), 1.0, holdUps);
    EXPECT_LE(later.dry, 2u);
    EXPECT_EQ(later.unplayed, 0u);

    // Enough calm seconds bring it back to where it was set.
    run(held, 40000, held.level(), 1.0);
    EXPECT_EQ(held.level(), level);
}

// A server whose cycle is larger than the stream's level (PipeWire made to run in 4096-frame
// cycles) takes a whole cycle's frames at its start, to play them over the cycle, while what it
// reports of the stream's delay runs on smoothly with what is played. So a stream held at its
// level by that report runs dry every cycle or two, for good; held a cycle ahead, it runs dry
// only while it fills up at first.
TEST(PlaybackDriftFollower, AServerTakingLargeCyclesIsHeldACycleAhead) {
    constexpr double cycle = 4096;
    for (bool told : {false, true}) {
        SCOPED_TRACE(told ? "told the server's cycle" : "not told");
        PlaybackDriftFollower follower(block, level, window);
        if (told) follower.setServerCycle(static_cast<std::uint32_t>(cycle));
        double written = level + block;
        double taken = 0;   // what the server took, a cycle at a time
        double silent = 0;  // silence it played for want of frames
        double nextTake = 0;
        std::uint32_t dryLater = 0;
        std::uint32_t unplayed = 0;
        for (std::uint32_t i = 0; i < 3000; ++i) {
            const double now = double(i) * block;
            while (nextTake <= now) {
                if (written - taken < cycle) {
                    silent += cycle - (written - taken);
                    taken = written;
                    follower.ranDry();
                    if (i > 500) ++dryLater;
                } else {
                    taken += cycle;
                }
                nextTake += cycle;
            }
            const double reported = written - (now - silent);
            const auto ratio = follower.ratio(static_cast<std::uint32_t>(std::max(reported, 0.0)));
            if (!ratio) {
                ++unplayed;
                continue;
            }
            written += block * *ratio;
        }
        if (told) {
            EXPECT_EQ(dryLater, 0u);
            EXPECT_EQ(unplayed, 0u) << "what the report swings by over a cycle is no pile-up";
        } else {
            EXPECT_GT(dryLater, 100u);
        }
    }
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

pa_timing_info report(std::int64_t writtenFrames, std::int64_t readFrames, bool playing = true,
                      std::size_t frameBytes = 4) {
    pa_timing_info timing{};
    timing.write_index = writtenFrames * std::int64_t(frameBytes);
    timing.read_index = readFrames * std::int64_t(frameBytes);
    timing.playing = playing ? 1 : 0;
    return timing;
}

TEST(QueuedByReport, WhatWasWrittenLessWhatTheServerTookByItsReportAndSince) {
    const pa_sample_spec mono{PA_SAMPLE_FLOAT32NE, 48000, 1};
    const pa_sample_spec stereo{PA_SAMPLE_FLOAT32NE, 48000, 2};
    pa_timing_info corrupt = report(4800, 960);
    corrupt.read_index_corrupt = 1;
    const struct {
        const char* name;
        pa_timing_info timing;
        pa_sample_spec format;
        pa_usec_t age;
        std::optional<std::uint32_t> queued;
    } cases[] = {
        {"at the report", report(4800, 960), mono, 0, 3840},
        {"10 ms after it", report(4800, 960), mono, 10'000, 3360},
        {"stereo frames", report(4800, 960, true, 8), stereo, 10'000, 3360},
        {"taken beyond what was written", report(4800, 960), mono, 200'000, 0},
        {"not playing: filling up again", report(4800, 960, false), mono, 10'000, std::nullopt},
        {"an index the server can't vouch for", corrupt, mono, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(queuedByReport(c.timing, c.format, c.age), c.queued) << c.name;
    }
}

// A server of large cycles takes the stream a cycle at a time, at uneven times, and reports what it
// took every second and a half. The headset (and a crew station's speaker) is written a block per
// 10-ms cycle at the ratio the follower gives from the reading. Over ten minutes, whatever the
// server's cycle and the phase its reports catch, the stream neither runs dry nor holds more than
// the level and two of the server's cycles: a reading that drifted would take it either way
// without bound.
TEST(QueuedByReport, AServerOfLargeCyclesReadFromItsReportsKeepsTheStreamBoundedAndNeverDry) {
    const pa_sample_spec mono{PA_SAMPLE_FLOAT32NE, 48000, 1};
    for (std::uint32_t cycle : {1024u, 2048u, 4096u}) {
        SCOPED_TRACE(::testing::Message() << cycle << " frames a cycle");
        const double piece = cycle;
        PlaybackDriftFollower follower(block, level, window);
        follower.setServerCycle(cycle);
        std::uint32_t seed = 99;
        auto jitter = [&] {  // up to 2 ms either way of the server's clock
            seed = seed * 1664525u + 1013904223u;
            return (double((seed >> 8) % 193u) - 96.0);
        };
        double written = 2 * piece;
        double fraction = 0;  // the part of a frame the resampler carries into the next block
        double taken = 0;
        double takes = 0;
        double nextTake = 0;
        double nextReport = 0;
        pa_timing_info last = report(0, 0);
        double reportedAt = 0;
        std::uint32_t dry = 0;
        std::uint32_t unplayed = 0;
        double highest = 0;
        for (std::uint32_t i = 0; i < 60'000; ++i) {
            const double now = double(i) * block;
            while (nextTake <= now) {
                if (written - taken < piece) {
                    taken = written;
                    follower.ranDry();
                    if (i > 1000) ++dry;
                } else {
                    taken += piece;
                }
                nextTake = ++takes * piece + jitter();
            }
            if (now >= nextReport) {
                last = report(std::int64_t(written), std::int64_t(taken));
                reportedAt = now;
                nextReport += 72'000;
            }
            if (i > 1000) highest = std::max(highest, written - taken);
            pa_timing_info current = last;
            current.write_index = std::int64_t(written) * 4;
            const auto age = static_cast<pa_usec_t>((now - reportedAt) * 1e6 / 48000);
            const auto ratio = follower.ratio(queuedByReport(current, mono, age));
            if (!ratio) {
                if (i > 1000) ++unplayed;
                continue;
            }
            fraction += block * *ratio;
            const double whole = std::floor(fraction);
            fraction -= whole;
            written += whole;
        }
        EXPECT_EQ(dry, 0u);
        EXPECT_EQ(unplayed, 0u);
        EXPECT_LE(highest, follower.level() + 2 * cycle);
    }
}

}  // namespace
}  // namespace talvane

#include "engine/jitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace engine::jitter {
namespace {

using Kind = JitterBuffer::Kind;

RxPacket packet(std::uint64_t t) {
    RxPacket p;
    const std::uint8_t byte = static_cast<std::uint8_t>(t / 480);
    RxPacket::fill(p, std::vector<std::uint8_t>{byte, 1, 2}, t, 0);
    return p;
}

// Pops until the buffer says nothing more, as a readable trace: "P0" packet at
// timestamp 0, "R480" recovery from packet 480, "C" conceal, "-" nothing.
std::string trace(JitterBuffer& jb, int pops) {
    std::string out;
    for (int i = 0; i < pops; ++i) {
        auto p = jb.pop();
        if (!out.empty()) out += ' ';
        switch (p.kind) {
            case Kind::Nothing:
                out += '-';
                break;
            case Kind::Packet:
                out += "P" + std::to_string(p.packet->timestamp);
                break;
            case Kind::Recovery:
                out += "R" + std::to_string(p.packet->timestamp);
                break;
            case Kind::Conceal:
                out += 'C';
                break;
        }
    }
    return out;
}

TEST(RxPacket, FillCopiesAndZeroesTheRestAndRefusesLongPayloads) {
    RxPacket p;
    p.data.fill(0xAA);
    ASSERT_TRUE(RxPacket::fill(p, std::vector<std::uint8_t>(10, 7), 960, 3));
    EXPECT_EQ(p.payload().size(), 10u);
    EXPECT_EQ(p.data[10], 0);
    EXPECT_EQ(p.data[399], 0);
    EXPECT_EQ(p.slot, 3);
    EXPECT_TRUE(RxPacket::fill(p, std::vector<std::uint8_t>(400, 1), 0, 0));
    EXPECT_FALSE(RxPacket::fill(p, std::vector<std::uint8_t>(401, 1), 0, 0));
}

TEST(JitterBuffer, StartsAtTargetDepthThenConcealsTwiceAndStops) {
    JitterBuffer jb;
    EXPECT_EQ(trace(jb, 1), "-");  // empty and filling
    jb.push(packet(0));
    EXPECT_FALSE(jb.started());
    jb.push(packet(480));
    EXPECT_TRUE(jb.started());
    EXPECT_EQ(jb.play_position(), 0u);
    EXPECT_EQ(trace(jb, 6), "P0 P480 C C - -");
    EXPECT_EQ(jb.concealed_count(), 3u);  // two concealments and the miss that stopped it
    // The next packet starts filling again.
    jb.push(packet(48000));
    jb.push(packet(48480));
    EXPECT_EQ(trace(jb, 2), "P48000 P48480");
}

TEST(JitterBuffer, ReordersAndRecoversALostFrameFromTheNextPacket) {
    JitterBuffer jb;
    jb.push(packet(480));
    jb.push(packet(0));  // out of order; starts with play position 0
    jb.push(packet(1440));
    jb.push(packet(1920));
    // 960 is lost: recovered from 1440's error correction, then 1440 itself plays.
    EXPECT_EQ(trace(jb, 5), "P0 P480 R1440 P1440 P1920");
    EXPECT_EQ(jb.concealed_count(), 1u);
}

TEST(JitterBuffer, LossWithNothingAtTheNextPositionConceals) {
    JitterBuffer jb;
    jb.push(packet(0));
    jb.push(packet(480));
    jb.push(packet(1920));
    EXPECT_EQ(trace(jb, 5), "P0 P480 C R1920 P1920");
}

TEST(JitterBuffer, DuplicatesOverwriteAndReplayedFramesCountLate) {
    JitterBuffer jb;
    jb.push(packet(0));
    jb.push(packet(480));
    jb.push(packet(480));  // duplicate before playing: same entry
    EXPECT_EQ(trace(jb, 2), "P0 P480");
    jb.push(packet(480));  // duplicate of a played frame: late
    EXPECT_EQ(jb.late_count(), 1u);
    EXPECT_EQ(jb.target_depth(), 3u);
}

TEST(JitterBuffer, LatePacketsGrowTheTargetUpToTwelve) {
    JitterBuffer jb;
    jb.push(packet(0));
    jb.push(packet(480));
    jb.pop();
    jb.pop();  // play position 960
    for (int i = 0; i < 20; ++i) jb.push(packet(480));
    EXPECT_EQ(jb.late_count(), 20u);
    EXPECT_EQ(jb.target_depth(), 12u);
}

TEST(JitterBuffer, RestartWindowEdges) {
    struct Case {
        const char* name;
        std::int64_t offset;  // from the play position
        bool restarts;
    };
    const Case cases[] = {
        {"640 ms ahead restarts", 30720, true},
        {"just inside ahead is stored", 30719, false},
        {"640 ms behind is late", -30720, false},
        {"beyond 640 ms behind restarts", -31200, true},
    };
    for (const auto& c : cases) {
        JitterBuffer jb;
        const std::uint64_t base = 96000;
        jb.push(packet(base));
        jb.push(packet(base + 480));
        ASSERT_TRUE(jb.started());
        const auto t = static_cast<std::uint64_t>(static_cast<std::int64_t>(base) + c.offset);
        jb.push(packet(t));
        EXPECT_EQ(!jb.started(), c.restarts) << c.name;
        if (c.restarts) {
            // The restarted buffer holds only the new packet and fills from it.
            EXPECT_EQ(jb.depth(), t >= jb.play_position() ? 1u : 0u) << c.name;
        }
    }
}

TEST(JitterBuffer, FillingDropsStoredPacketsTooFarFromTheNewOne) {
    JitterBuffer jb;
    jb.push(packet(0));
    jb.push(packet(15360 + 480));  // more than 320 ms away: starts over with itself
    EXPECT_FALSE(jb.started());
    jb.push(packet(15360 + 960));
    ASSERT_TRUE(jb.started());
    EXPECT_EQ(jb.play_position(), 15840u);
}

TEST(JitterBuffer, AdaptationSkipsAFrameButKeepsTheMinimumTarget) {
    JitterBuffer jb;
    std::uint64_t t = 0;
    for (int i = 0; i < 5; ++i, t += 480) jb.push(packet(t));  // depth 5, target 2
    ASSERT_TRUE(jb.started());
    for (int i = 0; i < 299; ++i, t += 480) {
        jb.push(packet(t));
        ASSERT_EQ(jb.pop().kind, Kind::Packet);
    }
    const std::uint64_t before = jb.play_position();
    jb.push(packet(t));
    auto p = jb.pop();  // 300th pop: depth never fell below 3 and is above target 2
    EXPECT_EQ(p.kind, Kind::Packet);
    EXPECT_EQ(p.packet->timestamp, before + 480);  // one frame skipped
    EXPECT_EQ(jb.target_depth(), 2u);
}

TEST(JitterBuffer, AdaptationLowersARaisedTarget) {
    JitterBuffer jb;
    jb.push(packet(0));
    jb.push(packet(480));
    jb.pop();
    jb.pop();
    jb.push(packet(0));  // late: target 3
    jb.push(packet(0));  // late: target 4
    ASSERT_EQ(jb.target_depth(), 4u);
    std::uint64_t t = 960;
    for (int i = 0; i < 6; ++i, t += 480) jb.push(packet(t));
    // The first window still saw the shallow start; the second lowers the target.
    for (int i = 0; i < 600; ++i, t += 480) {
        jb.push(packet(t));
        jb.pop();
    }
    EXPECT_EQ(jb.target_depth(), 3u);
}

// A talker sending one packet every 10 ms and an audio loop popping one frame every 10 ms, in
// ticks of 10 ms. What the talker sent in a tick reaches the buffer before that tick's pop, unless
// the network stalls: then it waits, and comes with everything else held once the stall ends.
struct Listening {
    JitterBuffer jb;
    std::uint64_t sent = 0;  // the next timestamp to send
    std::uint64_t played = 0;
    std::uint64_t skipped = 0;  // frames whose packet came and never played
    std::uint64_t waiting = 0;  // packets the network holds back

    void send(int packets) {
        for (int i = 0; i < packets; ++i, sent += 480) jb.push(packet(sent));
    }
    // One tick in which the network delivers nothing.
    void stalled() { ++waiting; }
    // One tick: what the network held comes first, then this tick's packet.
    void tick() {
        for (; waiting > 0; --waiting, sent += 480) jb.push(packet(sent));
        send(1);
        play();
    }
    void play() {
        const std::uint64_t before = jb.play_position();
        const auto p = jb.pop();
        if (p.kind == Kind::Packet) {
            ++played;
            skipped += (p.packet->timestamp - before) / 480;
        }
    }
    // The loop is held up for `ticks` while the talker goes on and the network delivers; it
    // tells the buffer, as the audio core does from the time between its calls.
    void hold(int ticks) {
        send(ticks);
        jb.missed(static_cast<std::uint64_t>(ticks));
    }
    // How long the newest frame sent waits before it plays, in frames.
    std::uint64_t delay() const { return (sent + waiting * 480 - jb.play_position()) / 480; }
};

TEST(JitterBuffer, FramesThatPiledUpWhileNothingPlayedGoWithinASecond) {
    struct Case {
        const char* name;
        int held;  // ticks the audio loop was held up; the talker went on sending
    };
    for (const Case c : {Case{"150 ms", 15}, Case{"300 ms", 30}, Case{"600 ms", 60}}) {
        Listening l;
        l.send(1);
        for (int tick = 0; tick < 1000; ++tick) l.tick();
        const std::uint64_t before = l.delay();
        ASSERT_LE(before, 3u) << c.name;
        l.hold(c.held);
        for (int tick = 0; tick < 100; ++tick) l.tick();
        // Within a second the delay is what it was, give or take the frame the adaptation keeps.
        EXPECT_LE(l.delay(), before + 1) << c.name;
        EXPECT_GE(l.skipped, static_cast<std::uint64_t>(c.held) - 1) << c.name;
        EXPECT_EQ(l.jb.late_count(), 0u) << c.name;
        // Nothing is lost from then on.
        const std::uint64_t playedBefore = l.played;
        for (int tick = 0; tick < 1000; ++tick) l.tick();
        EXPECT_EQ(l.played - playedBefore, 1000u) << c.name;
    }
}

// A stall of `length` ticks every `spacing` ticks on average; random spacing draws each gap
// between stalls evenly from half to one and a half times the mean, from a fixed seed.
struct Stalls {
    int length;
    int spacing;
    bool random;
};

// Runs a talker through 60 s of stalls, and counts what was concealed after the first 10 s.
struct StallRun {
    std::uint64_t concealedAfterWarmUp = 0;
    std::uint64_t longestDelay = 0;  // frames, after the warm-up
    std::uint64_t late = 0;
};

StallRun throughStalls(Stalls stalls, Listening& l, int seconds = 60,
                       const std::function<void(int tick)>& also = {}) {
    std::uint32_t seed = 12345;
    auto next_gap = [&] {
        if (!stalls.random) return stalls.spacing;
        seed = seed * 1664525u + 1013904223u;
        return stalls.spacing / 2 + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(stalls.spacing));
    };
    StallRun run;
    std::uint64_t concealedAtWarmUp = 0;
    int until_stall = next_gap();
    int stall_left = 0;
    for (int tick = 0; tick < seconds * 100; ++tick) {
        if (tick == 1000) concealedAtWarmUp = l.jb.concealed_count();
        if (also) also(tick);
        if (stall_left == 0 && --until_stall == 0) {
            stall_left = stalls.length;
            until_stall = next_gap();
        }
        if (stall_left > 0) {
            --stall_left;
            l.stalled();
            l.play();
        } else {
            l.tick();
        }
        if (tick >= 1000) run.longestDelay = std::max(run.longestDelay, l.delay());
    }
    run.concealedAfterWarmUp = l.jb.concealed_count() - concealedAtWarmUp;
    run.late = l.jb.late_count();
    return run;
}

TEST(JitterBuffer, ATalkerWhoseNetworkStallsAgainAndAgainIsHeardWholeAfterTheFirstStalls) {
    // Wi-Fi that stalls everything for a moment and then delivers it at once: the burst is the
    // cushion that rides the next stall, and the adaptation keeps it while the stalls go on.
    for (const Stalls stalls : {Stalls{4, 100, false}, Stalls{6, 100, false},
                                Stalls{6, 200, false}, Stalls{8, 300, false},
                                Stalls{8, 200, true}, Stalls{6, 100, true}}) {
        SCOPED_TRACE(::testing::Message() << stalls.length * 10 << " ms every "
                                          << stalls.spacing * 10 << " ms"
                                          << (stalls.random ? " on average" : ""));
        Listening l;
        l.send(1);
        const StallRun run = throughStalls(stalls, l);
        EXPECT_LE(run.concealedAfterWarmUp, stalls.random ? 2u : 0u);
        EXPECT_EQ(run.late, 0u);
        // The cushion is the stall and what the buffer holds anyway, not more.
        EXPECT_LE(run.longestDelay, static_cast<std::uint64_t>(stalls.length) + 4);
    }
}

TEST(JitterBuffer, AHeldLoopAmidStallsLosesItsPileAndKeepsTheCushion) {
    // The loop held 300 ms 20 s into a train of stalls: the frames it missed go within a second,
    // and the stalls after it are ridden as before.
    const Stalls stalls{8, 200, false};
    Listening l;
    l.send(1);
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::uint64_t concealedAfterHold = 0;
    throughStalls(stalls, l, 60, [&](int tick) {
        if (tick == 1950) before = l.delay();
        if (tick == 2000) l.hold(30);
        if (tick == 2100) {
            after = l.delay();
            concealedAfterHold = l.jb.concealed_count();
        }
    });
    EXPECT_GE(before, 6u) << "the stalls' cushion";
    EXPECT_LE(after, before + 1) << "the hold's pile went within a second";
    EXPECT_EQ(l.jb.concealed_count() - concealedAfterHold, 0u) << "and the cushion stayed";
}

TEST(JitterBuffer, BunchedPacketsAndACatchingUpAudioLoopLoseNothing) {
    // A talker whose packets come four at a time: the depth swings, and never stays high.
    Listening bunched;
    bunched.send(1);
    for (int tick = 0; tick < 2000; ++tick) {
        if (tick % 4 == 0) bunched.send(4);
        bunched.play();
    }
    EXPECT_EQ(bunched.skipped, 0u);
    EXPECT_EQ(bunched.jb.concealed_count(), 0u);

    // A loop that plays what it missed at once, as a device with a deep buffer does: the pile is
    // gone before the buffer looks for one.
    Listening catching;
    catching.send(1);
    for (int tick = 0; tick < 1000; ++tick) {
        catching.tick();
        if (tick % 200 == 100) {
            catching.hold(30);
            for (int i = 0; i < 30; ++i) catching.play();
        }
    }
    EXPECT_EQ(catching.skipped, 0u);
}

TEST(JitterBuffer, ResetKeepsTargetAndCounts) {
    JitterBuffer jb;
    jb.push(packet(0));
    jb.push(packet(480));
    jb.pop();
    jb.pop();
    jb.push(packet(0));
    jb.reset();
    EXPECT_FALSE(jb.started());
    EXPECT_EQ(jb.depth(), 0u);
    EXPECT_EQ(jb.target_depth(), 3u);
    EXPECT_EQ(jb.late_count(), 1u);
    EXPECT_EQ(trace(jb, 1), "-");
}

}  // namespace
}  // namespace engine::jitter

#include "engine/jitter.hpp"

#include <gtest/gtest.h>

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

// A talker sending one packet every 10 ms and an audio thread popping one frame every 10 ms, in
// ticks of 10 ms. What the talker sent in a tick reaches the buffer before that tick's pop.
struct Listening {
    JitterBuffer jb;
    std::uint64_t sent = 0;  // the next timestamp to send
    std::uint64_t played = 0;
    std::uint64_t skipped = 0;  // frames whose packet came and never played

    void send(int packets) {
        for (int i = 0; i < packets; ++i, sent += 480) jb.push(packet(sent));
    }
    void play() {
        const std::uint64_t before = jb.play_position();
        const auto p = jb.pop();
        if (p.kind == Kind::Packet) {
            ++played;
            skipped += (p.packet->timestamp - before) / 480;
        }
    }
    // How long the newest frame sent waits before it plays, in frames.
    std::uint64_t delay() const { return (sent - jb.play_position()) / 480; }
};

TEST(JitterBuffer, FramesThatPiledUpWhileNothingPlayedGoWithinASecond) {
    struct Case {
        const char* name;
        int held;  // ticks the audio thread was held up; the talker went on sending
    };
    for (const Case c : {Case{"150 ms", 15}, Case{"300 ms", 30}, Case{"600 ms", 60}}) {
        Listening l;
        l.send(1);
        for (int tick = 0; tick < 1000; ++tick) {
            l.send(1);
            l.play();
        }
        const std::uint64_t before = l.delay();
        ASSERT_LE(before, 3u) << c.name;
        l.send(c.held);
        for (int tick = 0; tick < 100; ++tick) {
            l.send(1);
            l.play();
        }
        // Within a second the delay is what it was, give or take the frame the adaptation keeps.
        EXPECT_LE(l.delay(), before + 1) << c.name;
        EXPECT_GE(l.skipped, static_cast<std::uint64_t>(c.held) - 1) << c.name;
        EXPECT_EQ(l.jb.late_count(), 0u) << c.name;
        // Nothing is lost from then on.
        const std::uint64_t playedBefore = l.played;
        for (int tick = 0; tick < 1000; ++tick) {
            l.send(1);
            l.play();
        }
        EXPECT_EQ(l.played - playedBefore, 1000u) << c.name;
    }
}

TEST(JitterBuffer, BunchedPacketsAndACatchingUpAudioThreadLoseNothing) {
    // A talker whose packets come four at a time: the depth swings, and never stays high.
    Listening bunched;
    bunched.send(1);
    for (int tick = 0; tick < 2000; ++tick) {
        if (tick % 4 == 0) bunched.send(4);
        bunched.play();
    }
    EXPECT_EQ(bunched.skipped, 0u);
    EXPECT_EQ(bunched.jb.concealed_count(), 0u);

    // An audio thread that plays what it missed at once, as a device with a deep buffer does:
    // the pile is gone before the buffer looks for one.
    Listening catching;
    catching.send(1);
    for (int tick = 0; tick < 1000; ++tick) {
        catching.send(1);
        catching.play();
        if (tick % 200 == 100) {
            catching.send(30);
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

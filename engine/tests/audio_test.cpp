#include "engine/audio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <thread>

#include "engine/engine.hpp"
#include "test_support.hpp"

namespace engine::audio {
namespace {

using test::Encoder;
using test::FakeClock;
using test::Sine;
using namespace std::chrono_literals;

struct Voice {
    Encoder encoder;
    Sine sine{440.0, 0.5};
    std::uint64_t timestamp = 0;
};

class AudioCoreTest : public ::testing::Test {
  protected:
    AudioCoreTest() : shared(std::make_shared<shared::Shared>(&FakeClock::now)) { remake(); }

    // A core of its own, with fresh rings and voices.
    void remake() {
        voices.clear();
        auto [mic_tx, mic_rx] = make_ring<float>(kMicRing);
        auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(kPacketRing);
        auto [ann_tx, ann_rx] = make_ring<float>(kAnnouncementRing);
        mic = std::move(mic_rx);
        packets = std::move(pkt_tx);
        announcements = std::move(ann_tx);
        core = std::make_unique<AudioCore>(shared, std::move(mic_tx), std::move(pkt_rx),
                                           std::move(ann_rx));
    }

    void feed(std::uint8_t slot) {
        auto& v = voices[slot];
        auto frame = v.sine.next(kFrame);
        ASSERT_TRUE(packets.try_push(v.encoder.encode(frame.data(), v.timestamp, slot)));
        v.timestamp += kFrame;
    }

    // One 10 ms call with one new packet for each talking slot.
    std::vector<float> step(std::initializer_list<std::uint8_t> talking = {},
                            std::vector<float> input = {}) {
        for (auto s : talking) feed(s);
        std::vector<float> out(kFrame);
        core->process(input, out);
        FakeClock::advance(10ms);
        return out;
    }

    std::pair<std::vector<float>, std::vector<float>> stereo_step(
        std::initializer_list<std::uint8_t> talking) {
        for (auto s : talking) feed(s);
        std::vector<float> l(kFrame), r(kFrame);
        core->process_stereo({}, l, r);
        FakeClock::advance(10ms);
        return {l, r};
    }

    std::shared_ptr<shared::Shared> shared;
    RingConsumer<float> mic;
    RingProducer<jitter::RxPacket> packets;
    RingProducer<float> announcements;
    std::unique_ptr<AudioCore> core;
    std::map<std::uint8_t, Voice> voices;
};

TEST_F(AudioCoreTest, SilenceWithoutPacketsAndEveryOutputSampleWritten) {
    std::vector<float> out(kFrame, 0.7f);
    core->process({}, out);
    EXPECT_EQ(test::peak(out), 0.0f);
    EXPECT_LT(core->buffered(), kFrame);
}

TEST_F(AudioCoreTest, CaptureAppliesMicGainClampsAndTurnsNanIntoSilence) {
    shared->mic_gain.store(2.0f);
    std::vector<float> input = {0.25f, 0.9f, -0.9f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> out(8);
    core->process(input, out);
    ASSERT_EQ(mic.size(), 8u);  // every sample of the call, silence beyond the input
    std::vector<float> captured(8);
    mic.pop(captured);
    EXPECT_EQ(captured, (std::vector<float>{0.5f, 1.0f, -1.0f, 0.0f, 0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(shared->mic_peak.load(), 1.0f);
}

TEST_F(AudioCoreTest, FullMicRingDropsNewSamples) {
    std::vector<float> input(kMicRing + 100, 0.1f);
    std::vector<float> out(input.size());
    core->process(input, out);
    EXPECT_EQ(mic.size(), kMicRing);
}

TEST_F(AudioCoreTest, SidetoneOnlyWhileTheMicIsLiveAndNoLatencyTest) {
    std::vector<float> input(kFrame, 0.4f);
    shared->sidetone.store(0.5f);
    shared->mic_gain.store(2.0f);
    EXPECT_EQ(test::peak(step({}, input)), 0.0f);  // mic not live
    shared->mic_live.store(true);
    auto out = step({}, input);
    EXPECT_FLOAT_EQ(out[0], 0.4f);  // 0.4 x sidetone 0.5 x mic gain 2
    shared->latency_test.store(true);
    EXPECT_EQ(test::peak(step({}, input), 300), 0.0f);  // past the test burst: no sidetone
}

TEST_F(AudioCoreTest, DecodesATalkerAndKeepsLessThanAFrameBuffered) {
    std::vector<float> out;
    for (int i = 0; i < 10; ++i) {
        auto o = step({0});
        out.insert(out.end(), o.begin(), o.end());
        EXPECT_LT(core->buffered(), kFrame);
    }
    EXPECT_GT(test::peak(out, 2400), 0.3f);
    EXPECT_GT(shared->slot_peak[0].load(), 0.3f);
    EXPECT_GT(shared->out_peak.load(), 0.3f);
    EXPECT_EQ(shared->jitter_frames.load(), 2u);
}

TEST_F(AudioCoreTest, EarsRouteToOneSideWhileMonoCarriesEverything) {
    shared->slot_ear[0].store(static_cast<std::uint8_t>(Ear::Left));
    shared->slot_ear[1].store(static_cast<std::uint8_t>(Ear::Right));
    float left0 = 0, right0 = 0, left1 = 0, right1 = 0;
    for (int i = 0; i < 10; ++i) {
        auto [l, r] = stereo_step({0});
        left0 = std::max(left0, test::peak(l));
        right0 = std::max(right0, test::peak(r));
    }
    for (int i = 0; i < 10; ++i) {
        auto [l, r] = stereo_step({1});
        left1 = std::max(left1, test::peak(l));
        right1 = std::max(right1, test::peak(r));
    }
    EXPECT_GT(left0, 0.3f);
    EXPECT_EQ(right0, 0.0f);
    EXPECT_GT(right1, 0.3f);
    // Slot 0's tail can still sound in the left ear; slot 1 never does.
    float mono = 0;
    for (int i = 0; i < 10; ++i) mono = std::max(mono, test::peak(step({1})));
    EXPECT_GT(mono, 0.3f);
}

TEST_F(AudioCoreTest, ProgramDucksFastWhileSomeoneTalksAndRecoversSlowly) {
    shared->slot_program[0].store(true);
    shared->ducking.store(0.7f);
    for (int i = 0; i < 5; ++i) step({0});
    EXPECT_FLOAT_EQ(core->duck_gain(), 1.0f);  // program alone never ducks
    std::vector<float> gains;
    for (int i = 0; i < 30; ++i) {
        step({0, 1});
        gains.push_back(core->duck_gain());
    }
    // From the first frame in which slot 1 is heard, 35 % of the way per frame.
    auto first = std::find_if(gains.begin(), gains.end(), [](float g) { return g < 1.0f; });
    ASSERT_NE(first, gains.end());
    EXPECT_FLOAT_EQ(*first, 1.0f + (0.3f - 1.0f) * 0.35f);
    EXPECT_FLOAT_EQ(*(first + 1), *first + (0.3f - *first) * 0.35f);
    EXPECT_NEAR(gains.back(), 0.3f, 0.001f);
    // Program slots do not count towards the jitter maximum; slot 1 does.
    EXPECT_EQ(shared->jitter_frames.load(), 2u);
    // The talker stops: after its buffered frames and concealment run out, the
    // gain climbs back 2.5 % of the way per frame.
    float prev = 0;
    for (int i = 0; i < 8; ++i) {
        prev = core->duck_gain();
        step({0});
    }
    EXPECT_NEAR(core->duck_gain(), prev + (1.0f - prev) * 0.025f, 1e-6f);
}

TEST_F(AudioCoreTest, DuckingAmountIsClampedAndNanDoesNotJamTheMix) {
    shared->slot_program[0].store(true);
    shared->ducking.store(std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 30; ++i) step({0, 1});
    EXPECT_FLOAT_EQ(core->duck_gain(), 1.0f);  // NaN ducks nothing
    shared->ducking.store(5.0f);
    for (int i = 0; i < 40; ++i) step({0, 1});
    EXPECT_NEAR(core->duck_gain(), 0.0f, 0.001f);
}

TEST(AudioCoreAnnouncement, DipsTheIntercomForExactlyTheAnnouncedSamples) {
    // Two cores fed the same packets decode the same audio; one also plays
    // 100 samples of announcement.
    struct Rig {
        std::shared_ptr<shared::Shared> shared = std::make_shared<shared::Shared>(&FakeClock::now);
        RingProducer<jitter::RxPacket> packets;
        RingProducer<float> announcements;
        std::unique_ptr<AudioCore> core;
        Rig() {
            auto [mic_tx, mic_rx] = make_ring<float>(kMicRing);
            auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(kPacketRing);
            auto [ann_tx, ann_rx] = make_ring<float>(kAnnouncementRing);
            packets = std::move(pkt_tx);
            announcements = std::move(ann_tx);
            core = std::make_unique<AudioCore>(shared, std::move(mic_tx), std::move(pkt_rx),
                                               std::move(ann_rx));
        }
    } plain, announced;
    announced.shared->announcement_level.store(0.5f);
    Encoder enc;
    Sine sine(300.0, 0.5);
    std::vector<float> a(kFrame), b(kFrame);
    for (std::uint64_t i = 0; i < 8; ++i) {
        auto frame = sine.next(kFrame);
        auto p = enc.encode(frame.data(), i * kFrame, 0);
        plain.packets.try_push(p);
        announced.packets.try_push(p);
        if (i == 7) announced.announcements.push(std::vector<float>(100, 0.4f));
        plain.core->process({}, a);
        announced.core->process({}, b);
    }
    ASSERT_GT(test::peak(a), 0.1f);
    for (std::size_t s = 0; s < kFrame; ++s) {
        const float expected = s < 100 ? 0.3f * a[s] + 0.4f * 0.5f : a[s];
        ASSERT_NEAR(b[s], expected, 1e-6f) << "sample " << s;
    }
}

TEST_F(AudioCoreTest, FlushDropsQueuedAnnouncementsEvenInAnEmptyCall) {
    announcements.push(std::vector<float>(48000, 0.2f));
    shared->flush_announcements.store(true);
    std::vector<float> none;
    core->process({}, none);
    EXPECT_FALSE(shared->flush_announcements.load());
    EXPECT_EQ(test::peak(step()), 0.0f);
}

TEST_F(AudioCoreTest, EmptyCallDrainsPacketsAndAppliesSlotResets) {
    feed(3);
    feed(3);
    jitter::RxPacket stray;
    stray.slot = 8;  // no such slot: dropped
    packets.try_push(stray);
    std::vector<float> none;
    core->process({}, none);
    EXPECT_EQ(core->buffered(), 0u);
    EXPECT_TRUE(core->talker(3).jitter.started());
    shared->slot_generation[3].fetch_add(1);
    core->process({}, none);
    EXPECT_FALSE(core->talker(3).jitter.started());
    EXPECT_EQ(core->talker(3).generation, 1u);
}

TEST_F(AudioCoreTest, CallLongerThanTheOutputRingsIsServedInPasses) {
    std::vector<float> input(20000, 0.1f), out(20000, 9.0f);
    core->process(input, out);  // must return: the rings hold at most 9600
    EXPECT_EQ(test::peak(out), 0.0f);
    EXPECT_LT(core->buffered(), kFrame);
    EXPECT_EQ(mic.size(), 20000u);
    std::vector<float> l(10000, 9.0f), r(12000, 9.0f);
    core->process_stereo({}, l, r);
    EXPECT_EQ(test::peak(l), 0.0f);
    EXPECT_EQ(r[9999], 0.0f);
    EXPECT_EQ(r[10000], 9.0f);  // beyond the call's frame count: untouched
}

TEST_F(AudioCoreTest, FullOutputRingDropsTheRestOfAFrame) {
    std::vector<float> out(380);
    core->process({}, out);
    ASSERT_EQ(core->buffered(), 100u);
    core->render({}, kOutRing, FakeClock::now());
    EXPECT_EQ(core->buffered(), kOutRing);
    core->render({}, 3 * kOutRing, FakeClock::now());  // returns with the rings full
    EXPECT_EQ(core->buffered(), kOutRing);
}

TEST_F(AudioCoreTest, ConcealedAndLateCountsReachTheSharedTotals) {
    for (int i = 0; i < 4; ++i) step({0});
    voices[0].timestamp += kFrame;  // one packet lost
    for (int i = 0; i < 4; ++i) step({0});
    EXPECT_GE(shared->concealed_frames.load(), 1u);
    auto late = voices[0].encoder.encode(std::vector<float>(kFrame).data(), 0, 0);
    packets.try_push(late);
    step();
    EXPECT_EQ(shared->late_packets.load(), 1u);
}

// What a talker's newest packet waits before it plays, in frames.
std::uint64_t waiting(const AudioCore& core, const Voice& voice, std::uint8_t slot) {
    return (voice.timestamp - core.talker(slot).jitter.play_position()) / kFrame;
}

TEST_F(AudioCoreTest, PacketsThatCameWhileTheLoopWasHeldGoWithinASecondAndABurstStays) {
    struct Case {
        const char* name;
        bool loopHeld;      // no call for 300 ms while the talker went on
        bool callsUneven;   // calls alternately 8 ms late and 8 ms early
    };
    for (const Case c : {Case{"the loop held", true, false}, Case{"a network burst", false, false},
                         Case{"a burst, uneven calls", false, true}}) {
        SCOPED_TRACE(c.name);
        remake();
        auto call = [&](int i) {
            const auto late = c.callsUneven ? (i % 2 == 0 ? 8ms : -8ms) : 0ms;
            FakeClock::advance(late);
            std::vector<float> out(kFrame);
            core->process({}, out);
            FakeClock::advance(10ms - late);
        };
        for (int i = 0; i < 300; ++i) {
            feed(0);
            call(i);
        }
        const std::uint64_t before = waiting(*core, voices[0], 0);
        ASSERT_LE(before, 3u);
        // 30 packets come at once: while the loop was held (the clock went on), or after a
        // network stall (the loop went on playing what it held, then concealing).
        if (c.loopHeld) {
            for (int i = 0; i < 30; ++i) feed(0);
            FakeClock::advance(300ms);
        } else {
            for (int i = 0; i < 30; ++i) call(i);
            for (int i = 0; i < 30; ++i) feed(0);
        }
        for (int i = 0; i < 100; ++i) {
            feed(0);
            call(i);
        }
        if (c.loopHeld) {
            EXPECT_LE(waiting(*core, voices[0], 0), before + 1) << "the pile went";
        } else {
            EXPECT_GE(waiting(*core, voices[0], 0), before + 20) << "the cushion for the next stall";
        }
    }
}

TEST(AudioTalker, DecodeErrorGivesASilentFrame) {
    Talker t;
    Encoder enc;
    Sine sine(500, 0.5);
    for (std::uint64_t i = 0; i < 3; ++i) {
        auto f = sine.next(kFrame);
        t.jitter.push(enc.encode(f.data(), i * kFrame, 0));
    }
    t.frame();
    const float* f = t.frame();
    ASSERT_NE(f, nullptr);
    EXPECT_GT(*std::max_element(f, f + kFrame), 0.05f);
    jitter::RxPacket bad;
    const std::uint8_t junk[] = {0x03};  // code 3 without its frame count: invalid
    jitter::RxPacket::fill(bad, junk, 3 * kFrame, 0);
    t.jitter.push(bad);
    t.frame();  // the third good packet
    f = t.frame();
    ASSERT_NE(f, nullptr);
    for (std::size_t i = 0; i < kFrame; ++i) ASSERT_EQ(f[i], 0.0f);
}

// Each pop result reaches libopus as the decoding table says: a lost frame
// whose successor arrived is decoded from the successor's in-band error
// correction (flag 1, 480 samples of room); a lost frame without one is
// concealed (no data). The talker's output must match libopus driven directly.
TEST(AudioTalker, RecoveryAndConcealmentDecodeAsLibopusDoes) {
    constexpr int kFrames = 60;
    Encoder enc;
    std::vector<jitter::RxPacket> packets;
    for (int f = 0; f < kFrames; ++f) {
        // Voiced, speech-like: the encoder then carries error correction.
        std::vector<float> x(kFrame);
        for (std::size_t i = 0; i < kFrame; ++i) {
            const double t = static_cast<double>(static_cast<std::size_t>(f) * kFrame + i) / 48000;
            const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
            x[i] = static_cast<float>(0.3 * envelope *
                                      (std::sin(2 * std::numbers::pi * 220 * t) +
                                       0.5 * std::sin(2 * std::numbers::pi * 440 * t + 1) +
                                       0.3 * std::sin(2 * std::numbers::pi * 660 * t)));
        }
        packets.push_back(enc.encode(x.data(), static_cast<std::uint64_t>(f) * kFrame, 0));
    }
    // Frame `lost` as a talker decodes it after receiving the packets `kept` lets through.
    auto talker_frame = [&](int lost, auto kept) {
        Talker t;
        for (int f = 0; f < kFrames; ++f) {
            if (kept(f)) t.jitter.push(packets[static_cast<std::size_t>(f)]);
        }
        for (int f = 0; f < lost; ++f) t.frame();
        const float* out = t.frame();
        return std::vector<float>(out, out + kFrame);
    };
    // The same frame from a decoder driven by hand with the same history.
    auto direct_frame = [&](int lost, const jitter::RxPacket* next, int fec) {
        int err = 0;
        OpusDecoder* d = opus_decoder_create(48000, 1, &err);
        std::vector<float> pcm(5760);
        for (int f = 0; f < lost; ++f) {
            auto p = packets[static_cast<std::size_t>(f)].payload();
            const int got = opus_decode_float(d, p.data(), static_cast<opus_int32>(p.size()),
                                              pcm.data(), 5760, 0);
            EXPECT_EQ(got, 480);
        }
        const std::uint8_t* data = next ? next->payload().data() : nullptr;
        const auto len = next ? static_cast<opus_int32>(next->payload().size()) : 0;
        EXPECT_EQ(opus_decode_float(d, data, len, pcm.data(), 480, fec), 480);
        opus_decoder_destroy(d);
        pcm.resize(kFrame);
        return pcm;
    };
    // A loss whose successor carries error correction: recovery and concealment differ.
    int lost = 20;
    while (lost < kFrames - 2 && direct_frame(lost, &packets[static_cast<std::size_t>(lost) + 1],
                                              1) == direct_frame(lost, nullptr, 0)) {
        ++lost;
    }
    ASSERT_LT(lost, kFrames - 2) << "the encoder sent no error correction";

    const auto recovered = talker_frame(lost, [&](int f) { return f != lost; });
    EXPECT_EQ(recovered, direct_frame(lost, &packets[static_cast<std::size_t>(lost) + 1], 1));
    const auto concealed = talker_frame(lost, [&](int f) { return f != lost && f != lost + 1; });
    EXPECT_EQ(concealed, direct_frame(lost, nullptr, 0));
}

// The loop-back test end to end: the core's test tone goes through a real Opus
// encode, a simulated 40 ms round trip to the server's echo party, and a real
// decode back into the intercom mix, where the detector times it.
TEST_F(AudioCoreTest, LatencyTestMeasuresTheEchoOfItsToneOncePerBurst) {
    shared->latency_test.store(true);
    Encoder enc;
    std::deque<jitter::RxPacket> in_flight;
    std::uint64_t ts = 0;
    constexpr std::size_t kRoundTripFrames = 4;
    std::vector<float> frame(kFrame);
    for (int call = 0; call < 350; ++call) {  // 3.5 s: bursts at 0, 1, 2 and 3 s
        std::vector<float> out(kFrame);
        core->process({}, out);
        while (mic.size() >= kFrame) {
            mic.pop(frame);
            in_flight.push_back(enc.encode(frame.data(), ts, 0));
            ts += kFrame;
        }
        while (in_flight.size() > kRoundTripFrames) {
            packets.try_push(in_flight.front());
            in_flight.pop_front();
        }
        FakeClock::advance(10ms);
        if (call == 50) {
            EXPECT_EQ(shared->loopback_count.load(), 1u);
        }
    }
    EXPECT_EQ(shared->loopback_count.load(), 4u);
    const double ms = static_cast<double>(shared->loopback_us.load()) / 1000.0;
    RecordProperty("loopback_us", std::to_string(shared->loopback_us.load()));
    // 40 ms in flight plus 20 ms of jitter buffer, give or take the codec's delay
    // and where the detector crosses its threshold within the frame.
    EXPECT_GT(ms, 45.0);
    EXPECT_LT(ms, 70.0);
    // The tone replaced the microphone and no gain was applied to it.
    EXPECT_NEAR(shared->mic_peak.load(), 0.5f, 0.01f);
}

// How many times the audio core rang the network thread since the last look.
std::uint64_t wakes(const FrameWake& frames) {
    std::uint64_t count = 0;
    return read(frames.fd(), &count, sizeof count) == sizeof count ? count : 0;
}

TEST(AudioCoreFrames, RingsTheNetworkThreadWhenAFrameOfMicrophoneIsComplete) {
    auto shared = std::make_shared<shared::Shared>(&FakeClock::now);
    auto [mic_tx, mic_rx] = make_ring<float>(kMicRing);
    auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(kPacketRing);
    auto [ann_tx, ann_rx] = make_ring<float>(kAnnouncementRing);
    auto frames = FrameWake::create();
    ASSERT_TRUE(frames);
    AudioCore core(shared, std::move(mic_tx), std::move(pkt_rx), std::move(ann_rx), frames);
    auto call = [&](std::size_t n) {
        std::vector<float> in(n, 0.1f), out(n);
        core.process(in, out);
    };
    frames->listen(true);
    struct Step {
        const char* what;
        std::size_t frames;
        std::uint64_t wakes;
    };
    const Step steps[] = {
        {"half a frame", 240, 0},
        {"the other half completes it", 240, 1},
        {"a part of the next", 100, 0},
        {"two frames' worth at once: one wake-up is enough", 960, 1},
        {"the rest of the frame begun 100 samples ago", 380, 1},
    };
    for (const auto& step : steps) {
        call(step.frames);
        EXPECT_EQ(wakes(*frames), step.wakes) << step.what;
    }
    EXPECT_EQ(mic_rx.size(), 4u * kFrame);
    frames->listen(false);
    call(kFrame);
    EXPECT_EQ(wakes(*frames), 0u) << "nobody listening";
}

TEST(AudioHandle, WithdrawnHandleRendersSilenceAndUnknownHandlesAreRefused) {
    auto engine = Engine::create(EngineOptions{&FakeClock::now});
    const std::uint64_t handle = engine->audio_handle();
    ASSERT_NE(handle, 0u);
    std::vector<float> out(kFrame, 1.0f);
    EXPECT_TRUE(process_handle(handle, {}, out));
    EXPECT_FALSE(process_handle(0, {}, out));
    EXPECT_FALSE(process_handle(handle + (1u << 10), {}, out));
    engine.reset();
    std::fill(out.begin(), out.end(), 1.0f);
    EXPECT_FALSE(process_handle(handle, {}, out));
    EXPECT_EQ(test::peak(out), 0.0f);
    // A new engine that reuses the table entry gets a different handle.
    auto next = Engine::create(EngineOptions{&FakeClock::now});
    EXPECT_NE(next->audio_handle(), handle);
    EXPECT_FALSE(process_handle(handle, {}, out));
}

TEST(AudioHandle, EngineReleasedWhileAnAudioThreadKeepsCalling) {
    for (int round = 0; round < 20; ++round) {
        auto engine = Engine::create(EngineOptions{&FakeClock::now});
        const std::uint64_t handle = engine->audio_handle();
        std::atomic<bool> started{false};
        std::thread audio([&] {
            std::vector<float> in(kFrame, 0.1f), l(kFrame), r(kFrame);
            int calls = 0;
            while (process_stereo_handle(handle, in, l, r) || calls == 0) {
                ++calls;
                started = true;
            }
        });
        while (!started) std::this_thread::yield();
        engine.reset();  // waits only for a call already inside the core
        audio.join();
    }
}

}  // namespace
}  // namespace engine::audio

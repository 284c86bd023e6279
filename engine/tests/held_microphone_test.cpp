// The microphone's way from the audio core to the network: a frame that waited too long in the
// mic ring, because the network thread or the whole application was held up, is left out instead
// of reaching the crew late.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio.hpp"
#include "offline_connection.hpp"

namespace engine::net::test {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kFrame = audio::kFrame;

Encoder voice_encoder() {
    int error = 0;
    Encoder encoder(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK) throw std::runtime_error("opus encoder");
    return encoder;
}

// A station's audio core and its connection, offline, on the fake clock.
struct Station {
    Station()
        : shared(std::make_shared<shared::Shared>(&fake_clock)), c(offline_connection()) {
        auto [mic_tx, mic_rx] = make_ring<float>(audio::kMicRing);
        auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(audio::kPacketRing);
        auto [ann_tx, ann_rx] = make_ring<float>(audio::kAnnouncementRing);
        mic = std::move(mic_rx);
        packets = std::move(pkt_tx);
        announcements = std::move(ann_tx);
        core = std::make_unique<audio::AudioCore>(shared, std::move(mic_tx), std::move(pkt_rx),
                                                  std::move(ann_rx));
        c.encoder = voice_encoder();
        c.media_connected = true;
        c.capturing = true;
        shared->mic_live.store(true);
        start = fake_now;
    }

    // One audio callback of `samples` at `at` after the start.
    void capture(std::chrono::milliseconds at, std::size_t samples) {
        fake_now = start + at;
        std::vector<float> input(samples, 0.25f);
        std::vector<float> output(samples);
        core->process(input, output);
    }

    void send(std::chrono::milliseconds at) {
        fake_now = start + at;
        ASSERT_EQ(send_audio(c, *shared, mic, frame, processed, fake_now), std::nullopt);
    }

    std::vector<std::string> left_out() {
        std::vector<std::string> lines;
        for (auto& line : shared->log_lines()) {
            if (line.starts_with("left out")) lines.push_back(line);
        }
        return lines;
    }

    std::shared_ptr<shared::Shared> shared;
    Connection c;
    RingConsumer<float> mic;
    RingProducer<jitter::RxPacket> packets;
    RingProducer<float> announcements;
    std::unique_ptr<audio::AudioCore> core;
    std::array<float, kFrame> frame{};
    std::array<float, kFrame> processed{};
    Instant start;
};

struct Callback {
    std::chrono::milliseconds at;
    std::size_t samples;
};

struct Case {
    const char* what;
    std::vector<Callback> callbacks;
    std::chrono::milliseconds sent_at;
    std::vector<std::string> expected;
};

TEST(HeldMicrophone, FramesThatWaitedTooLongAreLeftOutAndTheSampleClockGoesOnOverThem) {
    const std::string twenty = "left out 20 ms of microphone that waited too long to be sent";
    const std::vector<Case> cases = {
        {"sent as soon as complete", {{0ms, kFrame}}, 0ms, {}},
        {"the whole application held 300 ms with two frames waiting",
         {{0ms, 2 * kFrame}, {300ms, kFrame}},
         300ms,
         {twenty}},
        {"the network thread 40 ms late, as on a busy machine",
         {{0ms, kFrame}, {10ms, kFrame}, {20ms, kFrame}, {30ms, kFrame}, {40ms, kFrame}},
         40ms,
         {}},
        {"the network thread 60 ms late: the two frames that waited 50 ms or more",
         {{0ms, kFrame},
          {10ms, kFrame},
          {20ms, kFrame},
          {30ms, kFrame},
          {40ms, kFrame},
          {50ms, kFrame},
          {60ms, kFrame}},
         60ms,
         {twenty}},
        {"a server's large block is judged by when it came, not by how long it lasts",
         {{0ms, 4096}},
         40ms,
         {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        Station fresh;
        std::size_t samples = 0;
        for (const auto& callback : test.callbacks) {
            fresh.capture(callback.at, callback.samples);
            samples += callback.samples;
        }
        fresh.send(test.sent_at);
        EXPECT_EQ(fresh.left_out(), test.expected);
        // Every whole frame is gone from the ring, sent or left out, and counted in the clock.
        EXPECT_EQ(fresh.c.sample_clock, samples / kFrame * kFrame);
        EXPECT_EQ(fresh.mic.size(), samples % kFrame);
    }
}

TEST(HeldMicrophone, AStationSendingOnTimeForLongLeavesNothingOut) {
    // Far more frames than the stamps hold, with callbacks that split frames unevenly.
    Station station;
    for (int k = 0; k < 600; ++k) {
        station.capture(std::chrono::milliseconds(10 * k), k % 3 == 0 ? 256 : 592);
        station.send(std::chrono::milliseconds(10 * k + 2));
    }
    EXPECT_TRUE(station.left_out().empty());
    EXPECT_GT(station.c.sample_clock, 500u * kFrame);
}

}  // namespace
}  // namespace engine::net::test

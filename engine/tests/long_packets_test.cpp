// Most WebRTC stacks send 20 ms Opus packets unless told otherwise, and Opus allows 2.5 to
// 120 ms. A talker must play every sample of such a packet, not its first 10 ms followed by
// concealment; packets shorter than 10 ms are joined on the way in.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <vector>

#include "../src/short_packets.hpp"
#include "engine/audio.hpp"
#include "test_support.hpp"

namespace engine::audio {
namespace {

struct Stream {
    std::vector<jitter::RxPacket> packets;
    std::vector<float> reference;  // what libopus gives decoding every packet in order
};

Stream encode_tone(int packet_samples, int count) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
    test::Sine sine(440, 0.5);
    Stream s;
    for (int i = 0; i < count; ++i) {
        auto pcm = sine.next(static_cast<std::size_t>(packet_samples));
        std::uint8_t out[jitter::kMaxPayload];
        const int len = opus_encode_float(enc, pcm.data(), packet_samples, out, sizeof out);
        EXPECT_GT(len, 0);
        jitter::RxPacket p;
        jitter::RxPacket::fill(p, std::span<const std::uint8_t>(out, static_cast<std::size_t>(len)),
                               static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(packet_samples), 0);
        s.packets.push_back(p);
        std::vector<float> decoded(5760);
        const int n = opus_decode_float(dec, out, len, decoded.data(), 5760, 0);
        EXPECT_EQ(n, packet_samples);
        s.reference.insert(s.reference.end(), decoded.begin(), decoded.begin() + n);
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
    return s;
}

TEST(TalkerLongPackets, EverySampleOfEachPacketIsPlayedAndNothingConcealed) {
    // 10 ms keeps the old behaviour; the others are the durations Opus allows above it.
    for (int ms : {10, 20, 40, 60, 80, 100, 120}) {
        SCOPED_TRACE(ms);
        const int samples = ms * 48;
        const int count = 2400 / ms;  // 2.4 s of tone
        Stream s = encode_tone(samples, count);
        Talker t;
        std::vector<float> played;
        std::size_t pushed = 0;
        // Each packet arrives two packets ahead of the playout, as on a steady link.
        while (played.size() < s.reference.size()) {
            while (pushed < s.packets.size() &&
                   pushed * static_cast<std::size_t>(samples) <= played.size() + 2u * samples)
                t.jitter.push(s.packets[pushed++]);
            const float* f = t.frame();
            ASSERT_NE(f, nullptr) << "at sample " << played.size();
            played.insert(played.end(), f, f + kFrame);
        }
        EXPECT_EQ(t.jitter.concealed_count(), 0u);
        ASSERT_EQ(played.size(), s.reference.size());
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], s.reference[i]) << "sample " << i;
    }
}

TEST(TalkerLongPackets, ALost20MsPacketIsConcealedForItsWholeLengthThenPlayResumes) {
    Stream s = encode_tone(960, 20);
    Talker t;
    std::size_t pushed = 0;
    for (std::size_t frame = 0; frame < 40; ++frame) {
        while (pushed < s.packets.size() && pushed * 960 <= (frame + 2) * kFrame) {
            if (pushed != 5) t.jitter.push(s.packets[pushed]);
            ++pushed;
        }
        ASSERT_NE(t.frame(), nullptr) << "frame " << frame;
    }
    // The lost packet's two frames are concealed or recovered, and nothing else.
    EXPECT_EQ(t.jitter.concealed_count(), 2u);
}

TEST(TalkerShortPackets, JoinedShortPacketsArePlayedSampleForSample) {
    for (int samples : {120, 240}) {  // 2.5 ms and 5 ms
        SCOPED_TRACE(samples);
        Stream s = encode_tone(samples, 400);
        net::ShortPacketJoiner joiner;
        std::vector<jitter::RxPacket> joined;
        for (const auto& p : s.packets) {
            for (const auto& j : joiner.push(p.payload(), p.timestamp)) {
                EXPECT_EQ(j.timestamp % kFrame, 0u);
                EXPECT_EQ(opus_packet_get_nb_samples(j.bytes.data(),
                                                     static_cast<opus_int32>(j.bytes.size()), 48000),
                          static_cast<int>(kFrame));
                jitter::RxPacket packet;
                ASSERT_TRUE(jitter::RxPacket::fill(packet, j.bytes, j.timestamp, 0));
                joined.push_back(packet);
            }
        }
        ASSERT_EQ(joined.size(), s.packets.size() * static_cast<std::size_t>(samples) / kFrame);
        Talker t;
        std::vector<float> played;
        std::size_t pushed = 0;
        while (played.size() < s.reference.size()) {
            while (pushed < joined.size() && pushed * kFrame <= played.size() + 2 * kFrame)
                t.jitter.push(joined[pushed++]);
            const float* f = t.frame();
            ASSERT_NE(f, nullptr);
            played.insert(played.end(), f, f + kFrame);
        }
        EXPECT_EQ(t.jitter.concealed_count(), 0u);
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], s.reference[i]) << "sample " << i;
    }
}

TEST(TalkerShortPackets, AGapOrALongPacketSendsWhatIsHeld) {
    Stream s = encode_tone(240, 4);
    net::ShortPacketJoiner joiner;
    EXPECT_TRUE(joiner.push(s.packets[0].payload(), 0).empty());
    // The next packet does not follow on: the held 5 ms go out alone.
    auto out = joiner.push(s.packets[1].payload(), 960);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].timestamp, 0u);
    Stream longer = encode_tone(960, 1);
    out = joiner.push(longer.packets[0].payload(), 1200);
    ASSERT_EQ(out.size(), 2u);  // the held packet, then the 20 ms one unchanged
    EXPECT_EQ(out[0].timestamp, 960u);
    EXPECT_EQ(out[1].timestamp, 1200u);
    EXPECT_TRUE(std::equal(out[1].bytes.begin(), out[1].bytes.end(),
                           longer.packets[0].payload().begin(), longer.packets[0].payload().end()));
    // Junk passes through for the decoder to refuse, as before.
    const std::uint8_t junk[] = {0x03};
    EXPECT_EQ(joiner.push(junk, 5000).size(), 1u);
}

TEST(TalkerLongPackets, ResetDropsTheRestOfALongPacket) {
    Stream s = encode_tone(5760, 3);
    Talker t;
    for (const auto& p : s.packets) t.jitter.push(p);
    ASSERT_NE(t.frame(), nullptr);
    t.reset();
    EXPECT_EQ(t.frame(), nullptr);
}

}  // namespace
}  // namespace engine::audio

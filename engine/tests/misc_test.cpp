/*
 * Checks the natural voice build that supports nothing, the reading of candidate addresses from an
 * answer, the single-producer ring and the Speex noise suppressor. The four share no state, and
 * each test builds what it needs. The candidate cases run text through the SDP parser and then the
 * address list. The ring is tried first step by step on one thread, then with a producer and a
 * consumer at once. The suppressor hears a generated signal, so its result does not depend on
 * recorded audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/natural_voice.hpp"
#include "engine/noise.hpp"
#include "engine/spsc_ring.hpp"
#include "paths.hpp"

namespace engine {
namespace {

// The folder is removed first, so that its absence at the end shows that neither the constructor
// nor a later call created it.
TEST(NaturalVoice, UnsupportedWithSixVoicesAndNoSpeech) {
    const auto dir = std::filesystem::temp_directory_path() / "talvane-nv-test-does-not-exist";
    std::filesystem::remove_all(dir);
    kokoro::NaturalVoice nv(dir.string());
    EXPECT_EQ(nv.status(), NaturalVoiceStatus{NaturalVoiceStatus::Unsupported{}});
    // None of these calls may throw or leave the Unsupported state; the status is compared again
    // after all five.
    nv.download();
    nv.preload();
    nv.remove();
    nv.cancel_download();
    nv.unload();
    EXPECT_EQ(nv.status(), NaturalVoiceStatus{NaturalVoiceStatus::Unsupported{}});
    const std::vector<NaturalVoiceOption> expected = {
        {"af_heart", "Warm woman", "US"}, {"af_bella", "Bright woman", "US"},
        {"am_michael", "Calm man", "US"}, {"am_fenrir", "Deep man", "US"},
        {"bf_emma", "Woman", "UK"},       {"bm_george", "Man", "UK"},
    };
    EXPECT_EQ(nv.voices(), expected);
    EXPECT_EQ(nv.download_megabytes(), 99u);
    // A listed voice gives no speech either, just like the empty text with an unknown voice below
    // it.
    EXPECT_EQ(nv.speak("Call from Sam", "af_heart"), std::nullopt);
    EXPECT_EQ(nv.speak("", "no-such-voice"), std::nullopt);
    EXPECT_FALSE(nv.is_installed());
    EXPECT_EQ(std::filesystem::path(nv.voice_folder()), dir / "kokoro-v1.0");
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// The server's answer goes through rtc's parser once; a candidate line it
// cannot read rejects the whole answer, so the engine never sees a partial list.
TEST(CandidateAddrs, Table) {
    // An empty expected list and a missing one differ: the first is an accepted answer without
    // usable addresses, the second a rejected answer.
    struct Case {
        const char* name;
        const char* lines;                                 // after one audio media line
        std::optional<std::vector<std::string>> expected;  // nothing: the answer is rejected
    };
    const Case cases[] = {
        {"ipv6 skipped",
         "a=candidate:1 1 udp 2130706431 192.168.1.20 50000 typ host\n"
         "a=candidate:2 1 udp 2130706431 ::1 50001 typ host\n",
         std::vector<std::string>{"192.168.1.20:50000"}},
        {"plus sign port", "a=candidate:1 1 udp 1 10.0.0.1 +7000 typ host", std::nullopt},
        {"port out of range", "a=candidate:1 1 udp 1 10.0.0.1 70000 typ host", std::nullopt},
        {"crlf",
         "a=candidate:1 1 udp 1 10.0.0.1 1000 typ host\r\na=candidate:2 1 udp 1 10.0.0.2 "
         "2000 typ srflx\r\n",
         std::vector<std::string>{"10.0.0.1:1000", "10.0.0.2:2000"}},
        {"leading blanks", "  a=candidate:1 1 udp 1 10.0.0.1 1000 typ host", std::nullopt},
        {"no candidates", "a=mid:0\r\n", std::vector<std::string>{}},
        {"too few tokens", "a=candidate:1 1 udp 1 10.0.0.1", std::nullopt},
        {"not an address", "a=candidate:1 1 udp 1 host.local 9 typ host", std::nullopt},
        {"double plus", "a=candidate:1 1 udp 1 10.0.0.1 ++9 typ host", std::nullopt},
        {"duplicates kept",
         "a=candidate:1 1 udp 1 10.0.0.1 9 typ host\na=candidate:1 1 udp 1 10.0.0.1 9 typ host",
         std::vector<std::string>{"10.0.0.1:9", "10.0.0.1:9"}},
        {"every section in order",
         "a=candidate:1 1 udp 1 10.0.0.1 9 typ host\nm=audio 9 UDP/TLS/RTP/SAVPF 111\n"
         "a=rtpmap:111 opus/48000/2\n"
         "a=candidate:1 1 udp 1 10.0.0.2 9 typ host",
         std::vector<std::string>{"10.0.0.1:9", "10.0.0.2:9"}},
    };
    for (const auto& c : cases) {
        // The prefix opens an audio section, so the lines under test land inside it. A case that
        // brings its own m= line therefore makes a second section, and its candidates must follow
        // those of the first.
        const auto answer = rtc::SessionDescription::parse(
            std::string("v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=rtpmap:111 opus/48000/2\n") +
            c.lines);
        if (!c.expected) {
            EXPECT_FALSE(answer) << c.name;
            continue;
        }
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().text;
        std::vector<std::string> got;
        for (const auto& a : paths::candidate_addrs(answer.value())) got.push_back(a.to_string());
        EXPECT_EQ(got, *c.expected) << c.name;
    }
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST(SpscRing, ExactCapacityPartialWritesAndWrapAround) {
    auto [tx, rx] = make_ring<int>(5);
    EXPECT_EQ(tx.capacity(), 5u);
    const std::vector<int> seven = {1, 2, 3, 4, 5, 6, 7};
    // Traced: 1 to 5 go in, the pop takes 1 to 3, and 6 to 8 fill the three free slots. The skip
    // drops 4, which leaves 5 to 8.
    EXPECT_EQ(tx.push(seven), 5u);  // what does not fit is dropped
    EXPECT_FALSE(tx.try_push(8));
    std::vector<int> out(3);
    EXPECT_EQ(rx.pop(out), 3u);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tx.push(std::vector<int>{6, 7, 8}), 3u);  // wraps
    EXPECT_EQ(rx.skip(1), 1u);
    // Room for ten, so the four returned are limited by what the ring holds and not by the buffer.
    out.assign(10, 0);
    EXPECT_EQ(rx.pop(out), 4u);
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 4), (std::vector<int>{5, 6, 7, 8}));
    EXPECT_EQ(rx.size(), 0u);
}

TEST(SpscRing, ProducerAndConsumerThreadsKeepOrder) {
    auto [tx, rx] = make_ring<std::uint32_t>(1000);
    constexpr std::uint32_t kTotal = 500000;
    // The thread borrows tx from this frame, so the join below must come before the frame ends.
    std::thread producer([&tx = tx] {
        std::vector<std::uint32_t> chunk;
        std::uint32_t next = 0;
        while (next < kTotal) {
            chunk.clear();
            // Chunks run from 1 to 97 values and stop at the total. At next = 96 the chunk holds
            // 96 to 192.
            for (std::uint32_t i = 0; i < 1 + next % 97 && next + i < kTotal; ++i) {
                chunk.push_back(next + i);
            }
            // Advances only by what fitted. If 40 of those 97 values go in, the next chunk starts
            // at 136, so a full ring delays values but loses none.
            next += static_cast<std::uint32_t>(tx.push(chunk));
        }
    });
    std::vector<std::uint32_t> buf(133);
    std::uint32_t expected = 0;
    bool in_order = true;
    while (expected < kTotal) {
        const std::size_t n = rx.pop(buf);
        // The count moves on even after a mismatch, so a wrong order fails the test at the end and
        // does not hang the loop.
        for (std::size_t i = 0; i < n; ++i) in_order &= buf[i] == expected++;
    }
    producer.join();
    EXPECT_TRUE(in_order);
}

}  // namespace
TEST(SpeexSuppressor, RatesVoiceAboveNoiseAndPrintsNothing) {
    // Capturing starts before the suppressor is made, so that anything printed during its setup
    // counts too.
    testing::internal::CaptureStderr();
    auto suppressor = engine::noise::make_speex();
    // Steady noise, then a voiced-like tone with a syllable rhythm over the same noise.
    std::uint32_t seed = 1;
    std::vector<float> frame(480);
    double noise_prob = 0, voice_prob = 0;
    for (int f = 0; f < 300; ++f) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // A fixed seed and unsigned wrap-around give the same noise on every run.
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits become a value from 0 to just under 1, then noise between -0.01
            // and 0.01.
            const double noise = (static_cast<double>(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
            // Time runs on across frames of 10 ms, so the tone has no jump at a frame edge. Frame
            // 150 starts at 1.5 s.
            const double t = static_cast<double>(f * 480 + static_cast<int>(i)) / 48000.0;
            const double voice = f >= 150 ? 0.25 * std::sin(2 * std::numbers::pi * 300 * t) *
                                                (1 + std::sin(2 * std::numbers::pi * 3 * t))
                                          : 0.0;
            frame[i] = static_cast<float>(noise + voice);
        }
        const float p = suppressor->process(frame, false);
        // Averages 50 noise frames after one second of settling. The voice average takes the last
        // 100 frames, half a second after the tone begins.
        if (f >= 100 && f < 150) noise_prob += p / 50.0;
        if (f >= 200) voice_prob += p / 100.0;
    }
    EXPECT_GT(voice_prob, noise_prob + 0.2) << voice_prob << " vs " << noise_prob;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace engine

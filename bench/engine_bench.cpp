// Station engine benchmarks: one audio call with eight talkers decoding,
// ducking and an announcement playing, beside a bare Opus baseline; and a full
// snapshot.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/audio.hpp"
#include "engine/engine.hpp"
#include "voice_frames.hpp"

namespace {

using engine::audio::kFrame;

using bench::sine;

// Times the engine's work by preparing everything first and leaving only the repeated step in the
// timed loop. The audio benchmark keeps the far ends of three rings, feeds packets and
// announcement samples in, and lets the core run on the same thread. The Opus baseline decodes
// voices made by the same encoder settings and frequencies, so the two figures can be compared.
// The snapshot benchmark fills the shared lists once, then reads them repeatedly.
OpusEncoder* make_encoder() {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    // The Opus encoder adds in-band FEC data only when it expects some loss, so the setting above
    // has no effect without a percentage over zero.
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(7));
    return enc;
}

// 100 distinct encoded frames per talker voice.
std::vector<engine::jitter::RxPacket> encoded_frames(double freq) {
    OpusEncoder* enc = make_encoder();
    auto out = bench::encodedFrames(enc, freq);
    opus_encoder_destroy(enc);
    return out;
}

// Share of one core per 10 ms of audio: elapsed time / (iterations x 10 ms).
void report_share(benchmark::State& state) {
    // The rate flag divides the seconds of audio by the elapsed time and the invert flag turns
    // that over. For example, 10,000 iterations stand for 100 s of audio; if they took 2 s the
    // rate is 50 and the counter shows 0.02.
    state.counters["core_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AudioCall8Talkers(benchmark::State& state) {
    auto shared = std::make_shared<engine::shared::Shared>();
    auto [mic_tx, mic_rx] = engine::make_ring<float>(engine::audio::kMicRing);
    auto [pkt_tx, pkt_rx] = engine::make_ring<engine::jitter::RxPacket>(engine::audio::kPacketRing);
    auto [ann_tx, ann_rx] = engine::make_ring<float>(engine::audio::kAnnouncementRing);
    // The core takes the sending end of the microphone ring and the receiving ends of the other
    // two. The loop must therefore supply packets and announcement samples and empty the
    // microphone ring itself.
    engine::audio::AudioCore core(shared, std::move(mic_tx), std::move(pkt_rx), std::move(ann_rx));
    for (std::size_t s = 0; s < engine::kSlots; ++s) {
        shared->slot_ear[s].store(static_cast<std::uint8_t>(s % 3));
    }
    shared->slot_program[7].store(true);  // program under seven talkers: ducked
    shared->mic_live.store(true);
    shared->sidetone.store(0.2f);
    std::vector<std::vector<engine::jitter::RxPacket>> voices;
    // Voices run from 200 to 550 Hz in 50 Hz steps, and their encoding stays outside the timed
    // loop.
    for (int s = 0; s < 8; ++s) voices.push_back(encoded_frames(200.0 + 50.0 * s));
    const auto speech = sine(700, engine::audio::kAnnouncementRing, 0);
    ann_tx.push(speech);
    std::vector<float> input = sine(300, kFrame, 0), out(kFrame), mic(kFrame);
    std::uint64_t call = 0;
    for (auto _ : state) {
        for (std::uint8_t s = 0; s < 8; ++s) {
            auto p = voices[s][call % 100];
            // The 100 stored frames repeat, but the timestamp must keep rising. Call 100 reuses
            // frame 0 with timestamp 100 x kFrame, so it continues the stream rather than looking
            // like an old packet.
            p.timestamp = call * kFrame;
            p.slot = s;
            pkt_tx.try_push(p);
        }
        core.process(input, out);
        benchmark::DoNotOptimize(out.data());
        while (mic_rx.size() >= kFrame) mic_rx.pop(mic);
        // Topping up by half, and only when half is free, means the push fits and the announcement
        // keeps going.
        if (ann_tx.free_space() >= speech.size() / 2)
            ann_tx.push(std::span(speech).first(speech.size() / 2));
        ++call;
    }
    report_share(state);
    state.counters["duck_gain"] = core.duck_gain();
}
BENCHMARK(BM_AudioCall8Talkers);

// The codec work alone: one encode (when the argument is 1) and eight decodes of 10 ms.
void BM_OpusBaseline(benchmark::State& state) {
    const bool with_encode = state.range(0) != 0;
    OpusEncoder* enc = make_encoder();
    // Opus decoders carry state from one frame to the next, so each talker needs its own.
    std::vector<OpusDecoder*> decs;
    for (int i = 0; i < 8; ++i) {
        int err = 0;
        decs.push_back(opus_decoder_create(48000, 1, &err));
    }
    std::vector<std::vector<engine::jitter::RxPacket>> voices;
    for (int s = 0; s < 8; ++s) voices.push_back(encoded_frames(200.0 + 50.0 * s));
    const auto input = sine(300, kFrame, 0);
    // 5760 samples are 120 ms at 48 kHz, the longest Opus packet, though these hold 10 ms.
    std::vector<float> pcm(5760);
    // At 32 kbit/s a 10 ms frame averages 40 bytes, so 400 leaves ample room for larger ones.
    std::uint8_t buf[400];
    std::size_t call = 0;
    for (auto _ : state) {
        if (with_encode) {
            benchmark::DoNotOptimize(
                opus_encode_float(enc, input.data(), static_cast<int>(kFrame), buf, sizeof buf));
        }
        for (std::size_t s = 0; s < 8; ++s) {
            const auto& p = voices[s][call % 100];
            benchmark::DoNotOptimize(opus_decode_float(decs[s], p.data.data(), p.len, pcm.data(),
                                                       static_cast<int>(pcm.size()), 0));
        }
        ++call;
    }
    report_share(state);
    for (auto* d : decs) opus_decoder_destroy(d);
    opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusBaseline)->ArgName("encode")->Arg(1)->Arg(0);

void BM_SnapshotFullLists(benchmark::State& state) {
    auto e = engine::Engine::create();
    auto& sh = e->shared();
    {
        // The roster is held only to the end of this block, before the role, the calls and the
        // timed snapshots.
        auto r = sh.roster.lock();
        for (int i = 0; i < 20; ++i) {
            proto::Party p;
            p.id = "party-" + std::to_string(i);
            p.name = "Party " + std::to_string(i);
            p.color = "#336699";
            p.program = i >= 18;
            p.group = "Production";
            r->parties.push_back(p);
        }
        for (std::uint32_t i = 0; i < 60; ++i) {
            proto::StationInfo s;
            // Ids start at 1, so the station_id set below names the first station in this list.
            s.id = i + 1;
            s.name = "Crew member " + std::to_string(i);
            s.role = "camera";
            s.talking = {"party-1", "party-2"};
            s.face.photo = "https://photos.example/" + std::to_string(i);
            r->stations.push_back(s);
        }
        for (std::uint16_t i = 0; i < 10; ++i) {
            r->tally_sources.push_back(
                proto::TallySource{i, "Camera " + std::to_string(i), i == 1, i == 2});
        }
        proto::RolePreset cam;
        cam.name = "camera";
        cam.listen = {"party-1", "party-2"};
        cam.talk = std::vector<std::string>{"party-1"};
        r->roles = {cam};
        for (std::size_t i = 0; i < engine::kSlots; ++i) {
            r->slots[i] =
                engine::shared::TalkerSlot{{"party-1"}, static_cast<std::uint32_t>(i + 1)};
        }
        r->station_id = 1;
    }
    sh.role.set("Camera");
    {
        auto c = sh.calls.lock();
        for (int i = 0; i < 100; ++i) {
            engine::shared::TextEvent t;
            t.from_name = "Crew member";
            t.text = "Standing by on camera two, ready when you are";
            t.at = engine::Clock::now();
            c->push_message(t);
        }
    }
    for (int i = 0; i < 200; ++i) sh.log("connection lost (timed out), retry " + std::to_string(i));
    // The loop changes nothing between passes, so each one snapshots the lists as filled above.
    for (auto _ : state) benchmark::DoNotOptimize(e->snapshot());
}
BENCHMARK(BM_SnapshotFullLists);

}  // namespace

BENCHMARK_MAIN();

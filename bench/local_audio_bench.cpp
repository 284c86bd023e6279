// The computer's own audio: one 256-frame render callback of the duplex audio with the engine
// mixing eight talkers (time and allocations), one 10 ms feed-capture block converted from
// 44.1 kHz, and espeak-ng speaking a call (time to the first samples and to the end).

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

// The engine's headers come before Qt's, whose keyword macros would rename their members.
#include "engine/audio.hpp"
#include "engine/engine.hpp"
// Then the application's.
#include "audio/audio_fakes.hpp"
#include "audio/feed_capture.hpp"
#include "audio/pulse_echo_cancelling_duplex.hpp"
#include "director/speech_synthesizer.hpp"
#include "echo_canceller.hpp"
#include "voice_frames.hpp"

// Every allocation of the process, C and C++ alike (soxr and webrtc allocate with malloc), so a
// loop can tell whether it allocated: glibc's own allocator behind a counting front.
namespace {
// Counts heap allocations by putting its own C allocation functions in front of glibc's, then
// compares the counter before and after the audio calls in each loop. The render and capture
// benchmarks use fake backends and call the callbacks directly, so no sound device sets the pace.
// The speech benchmark instead hands a sink to the synthesizer and blocks until an empty buffer
// marks the end. The counter covers the whole process, so an allocation by another thread during a
// measured stretch is counted too.
std::atomic<std::uint64_t> g_allocations{0};
}

extern "C" {
// These are glibc's internal entry points, declared by hand because its public headers don't offer
// them. Calling malloc from the replacement below would only call itself again.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

// Memory still comes from glibc's heap, so the ordinary free can release it and needs no
// replacement. Relaxed order is enough because the counter publishes no other data.
void* malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
// Each call counts as one, even if the block shrinks or stays where it is, so the counter measures
// calls rather than live blocks.
void* realloc(void* pointer, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    // posix_memalign reports failure through its return value, so a null pointer has to be turned
    // into an error number here.
    return *out != nullptr ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
}

namespace {

using engine::audio::kFrame;
using talvane::testing::FakeCaptureBackend;
using talvane::testing::FakeDuplexBackend;
using talvane::testing::StreamScript;

using bench::sine;

std::vector<engine::jitter::RxPacket> encodedVoice(double freq) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    auto frames = bench::encodedFrames(encoder, freq);
    opus_encoder_destroy(encoder);
    return frames;
}

// The engine's entries, reaching the core registered in this process.
void processCore(std::uint64_t handle, const float* input, float* output, std::uint32_t frames) {
    // A missing input becomes an empty span, since a null pointer with a non-zero length would not
    // be a valid one. The output is expected to be present.
    engine::audio::process_handle(
        handle, input ? std::span<const float>(input, frames) : std::span<const float>(),
        std::span<float>(output, frames));
}
void processCoreStereo(std::uint64_t handle, const float* input, float* left, float* right,
                       std::uint32_t frames) {
    engine::audio::process_stereo_handle(
        handle, input ? std::span<const float>(input, frames) : std::span<const float>(),
        std::span<float>(left, frames), std::span<float>(right, frames));
}

void BM_RenderCallback8Talkers(benchmark::State& state) {
    auto shared = std::make_shared<engine::shared::Shared>();
    auto [micTx, micRx] = engine::make_ring<float>(engine::audio::kMicRing);
    auto [packetTx, packetRx] =
        engine::make_ring<engine::jitter::RxPacket>(engine::audio::kPacketRing);
    auto [announceTx, announceRx] = engine::make_ring<float>(engine::audio::kAnnouncementRing);
    engine::audio::AudioCore core(shared, std::move(micTx), std::move(packetRx),
                                  std::move(announceRx));
    for (std::size_t s = 0; s < engine::kSlots; ++s) {
        shared->slot_ear[s].store(static_cast<std::uint8_t>(s % 3));
    }
    shared->mic_live.store(true);
    std::vector<std::vector<engine::jitter::RxPacket>> voices;
    for (int s = 0; s < 8; ++s) voices.push_back(encodedVoice(200.0 + 50.0 * s));
    // The duplex audio knows the core only by this number, which it passes back through the entry
    // functions above.
    const std::uint64_t handle = engine::audio::register_core(&core);

    StreamScript script;
    talvane::PulseEchoCancellingDuplex audio(
        std::make_unique<FakeDuplexBackend>(script),
        talvane::EngineAudioEntry{&processCore, &processCoreStereo});
    // A result that tests true means failure, here and in the capture benchmark.
    if (audio.start(handle)) {
        state.SkipWithError("start failed");
        return;
    }
    // 256 doesn't divide the 480-sample engine frame, so frame boundaries fall at changing places
    // in the callbacks. The pattern repeats after 15 callbacks, which is 3840 samples or 8 frames.
    constexpr std::uint32_t slice = 256;
    const auto mic = sine(300, slice, 0);
    std::vector<float> left(slice), right(slice), drained(kFrame);
    std::uint64_t rendered = 0;
    // Counted per round of eight talkers. With 480-sample frames, the first callback needs 256
    // samples and sends round one; the second needs 512 and sends round two; the third needs 768,
    // already covered by 960, and sends none.
    std::uint64_t packetsSent = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // Eight talkers' packets arrive at the rate the mix consumes them.
        while (packetsSent * kFrame < rendered + slice) {
            for (std::uint8_t s = 0; s < 8; ++s) {
                auto packet = voices[s][packetsSent % 100];
                packet.timestamp = packetsSent * kFrame;
                packet.slot = s;
                packetTx.try_push(packet);
            }
            ++packetsSent;
        }
        // Only the two callbacks lie between the counter readings. Queueing packets and draining
        // the microphone ring add to the measured time but not to the allocation count.
        const auto before = g_allocations.load(std::memory_order_relaxed);
        audio.inputCallback(mic.data(), slice);
        audio.renderCallback(left.data(), right.data(), slice);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(left.data());
        while (micRx.size() >= kFrame) micRx.pop(drained);
        rendered += slice;
    }
    // Stop the audio before withdrawing the core, so that no callback can use the handle
    // afterwards. The core itself lives until the function returns.
    audio.stop();
    engine::audio::withdraw_core(handle);
    // An average over all calls: 0.5 would mean one allocation for every two callbacks, and work
    // done only in the first call fades as iterations grow.
    state.counters["allocations_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    // Share of one core: time per call over the 5.33 ms of audio it renders.
    state.counters["core_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * slice / 48000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderCallback8Talkers);

void BM_FeedCapture44kBlock(benchmark::State& state) {
    StreamScript script;
    talvane::FeedCapture capture(std::make_unique<FakeCaptureBackend>(script, 44100));
    const talvane::AudioInput device{1, "usb", "USB", 2, 44100};
    if (capture.start(device, 0, 1)) {
        state.SkipWithError("start failed");
        return;
    }
    std::vector<float> left(441), right(441);
    std::size_t offset = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // Making the test tone costs 441 sine calls, which would otherwise be charged to the
        // capture.
        state.PauseTiming();
        for (std::size_t i = 0; i < 441; ++i) {
            // The running offset keeps the tone continuous across blocks. At 1000 Hz, 441 samples
            // at 44.1 kHz are exactly 10 cycles, so each block begins at the same phase.
            left[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 1000 *
                                                        static_cast<double>(offset + i) / 44100.0));
            // The right channel is the left inverted, so the two differ in every non-zero sample
            // and would cancel if summed.
            right[i] = -left[i];
        }
        offset += 441;
        state.ResumeTiming();
        const auto before = g_allocations.load(std::memory_order_relaxed);
        capture.inputCallback(left.data(), right.data(), 441);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    capture.stop();
    state.counters["allocations_per_block"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    // 441 frames at 44.1 kHz last 10 ms, hence 0.01 s of audio for each iteration.
    state.counters["core_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FeedCapture44kBlock);

// The echo canceller's share of the duplex audio: one 10 ms block each way.
void BM_EchoCancel10ms(benchmark::State& state) {
    auto echo = talvane::EchoCanceller::create(16);
    if (!echo) {
        state.SkipWithError("no echo canceller");
        return;
    }
    // The two tones differ in pitch, so the microphone signal holds no copy of what is played.
    const auto far = sine(1000, kFrame, 0);
    const auto near = sine(440, kFrame, 0);
    std::vector<float> block(kFrame);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = g_allocations.load(std::memory_order_relaxed);
        // Playback goes in before the microphone block, so the canceller has its reference when it
        // processes that block.
        echo->analyzePlayback(far.data(), far.data(), kFrame);
        // The canceller gets a writable block, so it is refilled on each pass; otherwise a pass
        // could start from the previous result. This copy is part of the measured time.
        std::copy(near.begin(), near.end(), block.begin());
        echo->cancelEcho(block.data());
        benchmark::DoNotOptimize(block.data());
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["allocations_per_block"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["core_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoCancel10ms);

// Notes when the first samples and the end of one utterance arrive.
class TimingSink final : public talvane::SpeechBufferSink {
  public:
    using Clock = std::chrono::steady_clock;
    explicit TimingSink(Clock::time_point start) : start_(start) {}
    // An empty buffer is the end marker, not silence. The lock lets buffers arrive on a different
    // thread from the one waiting.
    void speechBuffer(const float*, std::size_t frames, double) override {
        std::lock_guard guard(lock_);
        if (frames == 0) {
            end_ = Clock::now();
            done_ = true;
            wake_.notify_all();
        } else {
            if (!first_) first_ = Clock::now();
            frames_ += frames;
        }
    }
    void wait() {
        std::unique_lock guard(lock_);
        // Checking done_ covers both an end that came before the wait began and a wake-up without
        // cause.
        wake_.wait(guard, [this] { return done_; });
    }
    // If no samples came, the end time stands in, so both figures are equal. These readers take no
    // lock and are meaningful only after wait() has returned.
    double firstMs() const { return ms(first_.value_or(end_)); }
    double endMs() const { return ms(end_); }
    std::size_t frames() const { return frames_; }

  private:
    double ms(Clock::time_point at) const {
        return std::chrono::duration<double, std::milli>(at - start_).count();
    }
    Clock::time_point start_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> first_;
    Clock::time_point end_;
    bool done_ = false;
    std::size_t frames_ = 0;
};

void BM_SpeakCall(benchmark::State& state) {
    auto synthesizer = talvane::espeakSynthesizer();
    const auto voice = talvane::chooseSystemVoice(*synthesizer, "en-US");
    double first = 0;
    double end = 0;
    double spoken = 0;
    for (auto _ : state) {
        // Each utterance gets a fresh sink, because done_ and the first time are never reset. Its
        // clock starts just before the request.
        auto sink = std::make_shared<TimingSink>(TimingSink::Clock::now());
        synthesizer->write(talvane::SpeechUtterance{"Call from Ana, Stage crew", voice, 1.05f},
                           sink);
        // Waiting here keeps utterances from overlapping and makes each pass last until the speech
        // is complete.
        sink->wait();
        first += sink->firstMs();
        end += sink->endMs();
        // Frames become seconds at a fixed 22,050 per second, so 44,100 frames give 2 s. Unlike
        // the two sums above, this keeps only the last utterance's value.
        spoken = static_cast<double>(sink->frames()) / 22050.0;
    }
    state.counters["speech_seconds"] = spoken;
    const auto n = static_cast<double>(state.iterations());
    state.counters["first_samples_ms"] = first / n;
    state.counters["end_ms"] = end / n;
}
BENCHMARK(BM_SpeakCall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

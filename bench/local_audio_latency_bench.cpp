// Delay of the computer's own audio path: a click played into the director's microphone (a
// private sound server's null sink, whose monitor made a source is the default one) goes through
// the duplex audio, an engine stand-in that sends the microphone straight back out, and is heard
// on the output sink's monitor. The figure is the sound server's buffering plus the duplex ring
// and the echo canceller's 10 ms blocks; the engine and the network add their own on top.
//
// The same on PipeWire at its own cycle and made to run in larger ones: there the microphone
// comes in pieces of the server's cycle, each block waiting its turn so the engine gets one a
// period; "waited_ms" is what that adds, on average over the clicks' time.

#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/pulse_duplex_backend.hpp"
#include "audio/pulse_echo_cancelling_duplex.hpp"
#include "click_streams.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void loopback(std::uint64_t, const float* input, float* output, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) output[i] = input != nullptr ? input[i] : 0.0f;
}
void loopbackStereo(std::uint64_t handle, const float* input, float* left, float* right,
                    std::uint32_t frames) {
    loopback(handle, input, left, frames);
    std::copy(left, left + frames, right);
}

using talvane::testing::PulseDaemon;

// Clicks through the duplex audio on a server of `kind`, made to run in cycles of `cycle` frames
// when not 0.
void clickThrough(benchmark::State& state, PulseDaemon::Kind kind, std::uint32_t cycle) {
    std::string skipReason;
    const auto daemon = bench::startSoundServerWithMicrophone(skipReason, kind);
    if (!daemon) {
        state.SkipWithError(skipReason.c_str());
        return;
    }
    if (cycle != 0 && !daemon->forceQuantum(cycle)) {
        state.SkipWithError("the server's cycle could not be set");
        return;
    }
    talvane::PulseEchoCancellingDuplex audio(talvane::makePulseDuplexBackend(daemon->server()),
                                             talvane::EngineAudioEntry{&loopback, &loopbackStereo});
    if (audio.start(1)) {
        state.SkipWithError("duplex audio did not start");
        return;
    }
    bench::ClickStreams streams{};
    if (!bench::openClickStreams(*daemon, streams)) {
        state.SkipWithError("test streams failed");
        return;
    }
    pa_simple* const player = streams.player;
    pa_simple* const listener = streams.listener;

    // The player writes 5 ms blocks; one of them is a click, stamped when it was handed over.
    std::atomic<bool> running{true};
    std::atomic<bool> clickWanted{false};
    std::atomic<std::int64_t> clickSentNs{0};
    std::thread playing([&] {
        std::vector<float> silence(240, 0.0f);
        std::vector<float> click(240, 0.0f);
        std::fill(click.begin(), click.begin() + 48, 0.9f);
        int ignored = 0;
        while (running.load()) {
            if (clickWanted.exchange(false)) {
                clickSentNs = Clock::now().time_since_epoch().count();
                pa_simple_write(player, click.data(), click.size() * sizeof(float), &ignored);
            } else {
                pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &ignored);
            }
        }
    });

    std::vector<double> delaysMs;
    std::vector<float> block(240);
    int ignored = 0;
    // Let both streams settle before the first click.
    for (int i = 0; i < 400; ++i)
        pa_simple_read(listener, block.data(), block.size() * 4, &ignored);
    const talvane::MicrophonePace settled = audio.microphonePace();
    for (auto _ : state) {
        clickSentNs = 0;
        clickWanted = true;
        const auto giveUp = Clock::now() + std::chrono::seconds(3);
        bool heard = false;
        while (!heard && Clock::now() < giveUp) {
            pa_simple_read(listener, block.data(), block.size() * sizeof(float), &ignored);
            const auto sent = clickSentNs.load();
            if (sent == 0) continue;
            for (float s : block) {
                if (std::abs(s) > 0.2f) {
                    heard = true;
                    break;
                }
            }
            if (heard) {
                const auto now = Clock::now().time_since_epoch().count();
                delaysMs.push_back(static_cast<double>(now - sent) / 1e6);
            }
        }
        if (!heard) {
            // What the microphone's path did meanwhile says where the click went.
            const talvane::MicrophonePace now = audio.microphonePace();
            std::fprintf(stderr,
                         "click not heard; since the first: %llu cycles, %llu stood in, %llu "
                         "blocks lost, %llu left out, %llu times held up\n",
                         static_cast<unsigned long long>(now.cycles - settled.cycles),
                         static_cast<unsigned long long>(now.standIns - settled.standIns),
                         static_cast<unsigned long long>(now.lost - settled.lost),
                         static_cast<unsigned long long>(now.dropped - settled.dropped),
                         static_cast<unsigned long long>(now.heldUp - settled.heldUp));
            state.SkipWithError("click not heard");
            break;
        }
        // Drain the click's tail before the next one.
        for (int i = 0; i < 40; ++i) {
            pa_simple_read(listener, block.data(), block.size() * 4, &ignored);
        }
    }
    const talvane::MicrophonePace done = audio.microphonePace();
    running = false;
    playing.join();
    pa_simple_free(player);
    pa_simple_free(listener);
    audio.stop();
    if (!delaysMs.empty()) {
        std::sort(delaysMs.begin(), delaysMs.end());
        state.counters["median_ms"] = delaysMs[delaysMs.size() / 2];
        state.counters["max_ms"] = delaysMs.back();
    }
    if (done.cycles > settled.cycles) {
        state.counters["waited_ms"] = static_cast<double>(done.waitedNs - settled.waitedNs) / 1e6 /
                                      static_cast<double>(done.cycles - settled.cycles);
        state.counters["stand_ins"] = static_cast<double>(done.standIns - settled.standIns);
        state.counters["left_out"] = static_cast<double>(done.dropped - settled.dropped);
    }
}

void BM_ClickThroughLocalAudio(benchmark::State& state) {
    clickThrough(state, PulseDaemon::Kind::bare, 0);
}
BENCHMARK(BM_ClickThroughLocalAudio)->Iterations(20)->Unit(benchmark::kMillisecond);

// The argument: PipeWire's cycle in frames, 0 for its own.
void BM_ClickThroughLocalAudioOnPipeWire(benchmark::State& state) {
    clickThrough(state, PulseDaemon::Kind::pipewire, static_cast<std::uint32_t>(state.range(0)));
}
BENCHMARK(BM_ClickThroughLocalAudioOnPipeWire)
    ->Arg(0)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Mouth to ear through the computer's own audio and the stand-in media server, on a private sound
// server: a click played into the director's microphone until it leaves a listening station's
// output, and a click from that station until it comes out of the director's output. The
// station stands in for a phone: a thread that plays its audio device every 10 ms. The sound
// server's own share is what local_audio_latency_bench measures.

#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "click_streams.hpp"
#include "director/mac_audio_io.hpp"
#include "intercom_engine/intercom_engine.h"
#include "intercom_engine/engine.hpp"
#include "pulse_duplex_backend.hpp"
#include "server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t noTime = 0;

std::int64_t now() {
    return Clock::now().time_since_epoch().count();
}

bool connected(intercom_engine::Engine& engine) {
    return std::holds_alternative<intercom_engine::ConnectionStatus::connected>(
        engine.snapshot().status.value);
}

template <class Condition>
bool eventually(Condition condition) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A phone's stand-in: sends a click when asked and notes when a click arrives.
class ClickStation {
  public:
    ClickStation(const std::string& server) {
        engine_.connect(server, "Ben", "Crew", std::nullopt, std::nullopt);
        thread_ = std::thread([this, handle = engine_.audioHandle()] {
            std::vector<float> in(480), out(480);
            auto next = Clock::now();
            while (running_.load()) {
                std::fill(in.begin(), in.end(), 0.0f);
                if (sendClick_.exchange(false)) {
                    std::fill(in.begin(), in.begin() + 48, 0.9f);
                    clickSent_ = now();
                }
                intercom_audio_process(handle, in.data(), out.data(), 480);
                if (heard_.load() == noTime && std::any_of(out.begin(), out.end(), [](float s) {
                        return std::abs(s) > 0.2f;
                    })) {
                    heard_ = now();
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);  // the device's clock
            }
        });
    }
    ~ClickStation() {
        running_ = false;
        thread_.join();
        engine_.disconnect();
    }
    intercom_engine::Engine& engine() { return engine_; }
    void listenFromNow() { heard_ = noTime; }
    std::int64_t heard() const { return heard_.load(); }
    void click() { sendClick_ = true; }
    std::int64_t clickSent() const { return clickSent_.load(); }

  private:
    intercom_engine::Engine engine_;
    std::atomic<bool> running_{true};
    std::atomic<bool> sendClick_{false};
    std::atomic<std::int64_t> clickSent_{noTime};
    std::atomic<std::int64_t> heard_{noTime};
    std::thread thread_;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_MouthToEarThroughTheServer(benchmark::State& state) {
    std::string skipReason;
    const auto daemon = bench::startSoundServerWithMicrophone(skipReason);
    if (!daemon) {
        state.SkipWithError(skipReason.c_str());
        return;
    }
    stand_in::test::ServerProcess server;
    intercom_engine::Engine director;
    director.connect(server.address(), "Director", "Director", std::nullopt, std::nullopt);
    talvane::MacAudioIO audio(talvane::makePulseDuplexBackend(daemon->server()));
    if (audio.start(director.audioHandle())) {
        state.SkipWithError("duplex audio did not start");
        return;
    }
    ClickStation ben(server.address());
    if (!eventually([&] { return connected(director) && connected(ben.engine()); })) {
        state.SkipWithError("stations did not connect");
        return;
    }
    director.setKeys({"stage"}, {"stage"});
    ben.engine().setKeys({"stage"}, {"stage"});

    bench::ClickStreams streams{};
    if (!bench::openClickStreams(*daemon, streams)) {
        state.SkipWithError("test streams failed");
        return;
    }
    pa_simple* const player = streams.player;
    pa_simple* const listener = streams.listener;
    std::atomic<bool> playing{true};
    std::atomic<bool> clickWanted{false};
    std::atomic<std::int64_t> clickSent{noTime};
    std::thread playerThread([&] {
        std::vector<float> block(240);
        int ignored = 0;
        while (playing.load()) {
            std::fill(block.begin(), block.end(), 0.0f);
            if (clickWanted.exchange(false)) {
                std::fill(block.begin(), block.begin() + 48, 0.9f);
                clickSent = now();
            }
            pa_simple_write(player, block.data(), block.size() * sizeof(float), &ignored);
        }
    });
    // The director's output, read all along so its buffer never holds old audio.
    std::atomic<bool> recording{true};
    std::atomic<std::int64_t> directorHeard{noTime};
    std::thread recorderThread([&] {
        std::vector<float> block(240);
        int ignored = 0;
        while (recording.load()) {
            pa_simple_read(listener, block.data(), block.size() * sizeof(float), &ignored);
            if (directorHeard.load() == noTime &&
                std::any_of(block.begin(), block.end(),
                            [](float s) { return std::abs(s) > 0.2f; })) {
                directorHeard = now();
            }
        }
    });

    auto settle = [] {
        // Lets the last click's echoes die away; the delays themselves are measured, not waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    settle();
    std::vector<double> toStation;
    std::vector<double> toDirector;
    for (auto _ : state) {
        ben.listenFromNow();
        clickSent = noTime;
        clickWanted = true;
        if (eventually([&] { return ben.heard() != noTime && clickSent.load() != noTime; })) {
            toStation.push_back(static_cast<double>(ben.heard() - clickSent.load()) / 1e6);
        }
        settle();
        directorHeard = noTime;
        ben.click();
        if (eventually(
                [&] { return directorHeard.load() != noTime && ben.clickSent() != noTime; })) {
            toDirector.push_back(static_cast<double>(directorHeard.load() - ben.clickSent()) / 1e6);
        }
        settle();
    }
    playing = false;
    recording = false;
    playerThread.join();
    recorderThread.join();
    pa_simple_free(player);
    pa_simple_free(listener);
    audio.stop();
    director.disconnect();
    state.counters["director_to_station_median_ms"] = median(toStation);
    state.counters["station_to_director_median_ms"] = median(toDirector);
    state.counters["clicks_heard"] = static_cast<double>(toStation.size() + toDirector.size());
}
BENCHMARK(BM_MouthToEarThroughTheServer)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

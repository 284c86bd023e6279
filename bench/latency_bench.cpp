// The station's mouth-to-ear delay through the stand-in media server on
// loopback: the latency test sends tone bursts to the echo party and times
// them back through the station's own audio path (framing, Opus, network,
// jitter buffer, output ring). And the gaps a listener hears when the
// talker's signalling drops or its network interface fails.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "stand_in/server_process.hpp"
#include "station_harness.hpp"
#include "two_interface_network.hpp"

namespace {

using namespace std::chrono_literals;

void loopback_through_server(benchmark::State& state) {
    stand_in::test::ServerProcess server;
    station_test::Station station;
    station.engine().connect(server.address(), "Latency", "Director", std::nullopt, std::nullopt);
    if (!station_test::eventually([&] { return station_test::connected(station); })) {
        state.SkipWithError("the station did not connect");
        return;
    }
    station.engine().set_latency_test(true);
    std::uint32_t seen = station.snapshot().stats.loopback_count;
    double jitter_ms = 0;
    for (auto _ : state) {
        if (!station_test::eventually(
                [&] { return station.snapshot().stats.loopback_count > seen; }, 10000ms)) {
            state.SkipWithError("no burst came back");
            return;
        }
        const auto stats = station.snapshot().stats;
        seen = stats.loopback_count;
        jitter_ms = stats.jitter_ms;
        state.SetIterationTime(static_cast<double>(stats.loopback_ms.value_or(0)) / 1000.0);
    }
    state.counters["jitter_target_ms"] = jitter_ms;
}

// The longest silence at a listener while the talker's signalling is dropped and rebuilt;
// the audio session carries on, so it should stay within a few frames.
void listener_gap_across_a_signalling_drop(benchmark::State& state) {
    for (auto _ : state) {
        stand_in::test::ServerProcess server;
        station_test::Station talker;
        station_test::Station listener;
        talker.engine().connect(server.address(), "Anna", "Director", std::nullopt, std::nullopt);
        listener.engine().connect(server.address(), "Ben", "Crew", std::nullopt, std::nullopt);
        talker.engine().set_keys({"stage"}, {"stage"});
        listener.engine().set_keys({}, {"stage"});
        talker.play_tone(440);
        if (!station_test::eventually([&] { return listener.heard(440) > 0.5; })) {
            state.SkipWithError("the listener did not hear the talker");
            return;
        }
        const std::size_t before_drop = listener.mark();
        server.control("drop " + std::to_string(talker.snapshot().station_id.value_or(0)));
        if (!station_test::eventually(
                [&] { return station_test::logged(talker, "signaling back"); }) ||
            !station_test::eventually([&] { return listener.heard(440, 1000ms) > 0.5; })) {
            state.SkipWithError("the signalling did not come back");
            return;
        }
        state.SetIterationTime(listener.longest_silence_since(before_drop) / 1000.0);
    }
}

// The longest silence at a listener when the talker's Ethernet link goes down and its
// audio moves to the cellular interface. Needs root for the network namespaces.
void listener_gap_across_an_interface_failure(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("network namespaces need root");
        return;
    }
    for (auto _ : state) {
        station_test::FailoverScene scene;
        if (const std::string not_ready = scene.start(); !not_ready.empty()) {
            state.SkipWithError(not_ready.c_str());
            return;
        }
        const std::size_t cut = scene.listener.mark();
        scene.net.set_station_link("eth0", false);
        if (!station_test::eventually(
                [&] { return station_test::logged(scene.talker, "audio moved to cellular"); }) ||
            !station_test::eventually([&] { return scene.listener.heard(440) > 0.5; })) {
            state.SkipWithError("the audio did not move to the other interface");
            return;
        }
        state.SetIterationTime(scene.listener.longest_silence_since(cut) / 1000.0);
    }
}

}  // namespace

BENCHMARK(loopback_through_server)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(listener_gap_across_a_signalling_drop)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(listener_gap_across_an_interface_failure)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

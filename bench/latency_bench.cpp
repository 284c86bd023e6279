// The station's mouth-to-ear delay through the stand-in media server on
// loopback: the latency test sends tone bursts to the echo party and times
// them back through the station's own audio path (framing, Opus, network,
// jitter buffer, output ring).

#include <benchmark/benchmark.h>

#include "server_process.hpp"
#include "station_harness.hpp"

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

}  // namespace

BENCHMARK(loopback_through_server)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

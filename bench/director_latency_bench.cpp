// Mouth to ear between the director and a crew station, measured from outside on one private
// sound server: a click played into the director's microphone is found again in the crew
// station's speaker, and a click into the crew station's microphone in the director's output.
// The director is the application's own: `DirectorStation` with `PulseEchoCancellingDuplex` on the
// sound server, joined to the stand-in media server; the crew station is bench/crew_station with
// fixed stream sizes.
//
// Times are those of the sound server's devices: when the click leaves the microphone's sink and
// when it reaches the speaker's, each read from the measuring stream's own latency, so the
// measuring streams' buffers are not counted (the calibration figure checks that: a click played
// into a sink and heard on the same sink's monitor reads about 0 ms).
//
// Each run starts everything afresh, since every queue takes its phase at start. Reported per
// crew stream size: median, 10th and 90th percentile of all clicks in each direction, and each
// run's own median.
//
// On a machine busy with other work, run it under real-time scheduling (`chrt -r 1`), as the
// sound server runs its device threads, or the figures measure the machine's load.
//
// `--soak_seconds=N` instead keeps a tone going both ways for N seconds (600 for the ten-minute
// check) and counts dropouts, late packets and concealed frames; beside them, the gaps already in
// what went into the microphones and the times the machine held a real-time thread up.

#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <sched.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/pulse_daemon.hpp"
#include "crew_station.hpp"
#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "engine_bindings/engine.hpp"
#include "engine_bindings/station_engine.hpp"
#include "platform/user_defaults.hpp"
#include "stand_in/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using talvane::testing::PulseDaemon;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t block = 240;  // what the measuring threads move at once: 5 ms
constexpr float clickLevel = 0.9f;
constexpr float heardLevel = 0.2f;
constexpr const char* directorMic = "talvane_bench_director_mic";
constexpr const char* crewMic = "talvane_bench_crew_mic";
constexpr const char* crewSpeaker = "talvane_bench_crew_speaker";
constexpr const char* calibration = "talvane_bench_calibration";

double nowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Keeps the main thread's Qt events (the director station's tick) going while waiting.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    const double end = nowMs() + seconds * 1000;
    while (!condition()) {
        if (nowMs() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

pa_simple* openStream(const std::string& server, pa_stream_direction_t direction,
                      const std::string& device) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Roomy buffers: their delay is read back and taken out, and small ones would only make the
    // sound server busy and set the pace of the sinks the stations use. A player's 100 ms ride
    // out what holds its thread up on a busy machine, so the microphones hear no gaps of the
    // bench's own making.
    attr.tlength = 20 * block * sizeof(float);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 2 * block * sizeof(float);
    int error = 0;
    return pa_simple_new(server.c_str(), "talvane-bench", direction, device.c_str(), "measure",
                         &format, nullptr, &attr, &error);
}

// Plays into one sink without a break; on request a block carries a click (or a tone runs),
// and the time the click leaves the sink is noted.
class Player {
  public:
    Player(const std::string& server, const std::string& sink)
        : stream_(openStream(server, PA_STREAM_PLAYBACK, sink)) {
        if (stream_ != nullptr) thread_ = std::thread([this] { run(); });
    }
    ~Player() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (stream_ != nullptr) pa_simple_free(stream_);
    }
    bool ok() const { return stream_ != nullptr; }
    void click() {
        clickAt_ = 0;
        clickWanted_ = true;
    }
    double clickAt() const { return clickAt_.load(); }
    void tone(double hz) { toneHz_ = hz; }

  private:
    void run() {
        std::vector<float> samples(block);
        double phase = 0;
        int error = 0;
        while (running_.load()) {
            const double hz = toneHz_.load();
            for (float& s : samples) {
                s = 0;
                if (hz > 0) {
                    phase += 2 * M_PI * hz / rate;
                    s = static_cast<float>(0.3 * std::sin(phase));
                }
            }
            const bool click = clickWanted_.exchange(false);
            if (click) std::fill(samples.begin(), samples.begin() + 48, clickLevel);
            if (pa_simple_write(stream_, samples.data(), samples.size() * sizeof(float), &error) <
                0) {
                return;
            }
            if (click) {
                // The latency is that of the block's last sample; the click is its first.
                const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
                clickAt_ = nowMs() + static_cast<double>(latency) / 1000 - 1000.0 * block / rate;
            }
        }
    }

    pa_simple* stream_;
    std::atomic<bool> running_{true};
    std::atomic<bool> clickWanted_{false};
    std::atomic<double> clickAt_{0};
    std::atomic<double> toneHz_{0};
    std::thread thread_;
};

// Records one sink's monitor without a break; notes when a click is first heard after arming,
// and keeps the level of every 5 ms block for the soak.
class Listener {
  public:
    Listener(const std::string& server, const std::string& sink)
        : stream_(openStream(server, PA_STREAM_RECORD, sink + ".monitor")) {
        if (stream_ != nullptr) thread_ = std::thread([this] { run(); });
    }
    ~Listener() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (stream_ != nullptr) pa_simple_free(stream_);
    }
    bool ok() const { return stream_ != nullptr; }
    void arm() {
        heardAt_ = 0;
        armed_ = true;
    }
    double heardAt() const { return heardAt_.load(); }
    // Levels (root mean square) of every block since the last call.
    std::vector<float> takeLevels() {
        std::vector<float> taken;
        {
            std::lock_guard guard(lock_);
            taken.swap(levels_);
        }
        return taken;
    }
    void keepLevels(bool keep) { keepLevels_ = keep; }

  private:
    void run() {
        std::vector<float> samples(block);
        int error = 0;
        while (running_.load()) {
            if (pa_simple_read(stream_, samples.data(), samples.size() * sizeof(float), &error) <
                0) {
                return;
            }
            if (keepLevels_.load()) {
                double sum = 0;
                for (float s : samples) sum += static_cast<double>(s) * s;
                std::lock_guard guard(lock_);
                levels_.push_back(static_cast<float>(std::sqrt(sum / block)));
            }
            if (!armed_.load()) continue;
            const auto loud = std::find_if(samples.begin(), samples.end(),
                                           [](float s) { return std::abs(s) > heardLevel; });
            if (loud == samples.end()) continue;
            const auto index = static_cast<double>(loud - samples.begin());
            // The latency is that of the block's last sample.
            const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
            heardAt_ = nowMs() - static_cast<double>(latency) / 1000 -
                       1000.0 * (static_cast<double>(block) - 1 - index) / rate;
            armed_ = false;
        }
    }

    pa_simple* stream_;
    std::atomic<bool> running_{true};
    std::atomic<bool> armed_{false};
    std::atomic<bool> keepLevels_{false};
    std::atomic<double> heardAt_{0};
    std::mutex lock_;
    std::vector<float> levels_;
    std::thread thread_;
};

// One way a click can take: played into `from`, heard on `to`.
struct ClickPath {
    Player player;
    Listener listener;
    ClickPath(const std::string& server, const std::string& from, const std::string& to)
        : player(server, from), listener(server, to) {}
    bool ok() const { return player.ok() && listener.ok(); }

    // The delay in milliseconds, or nothing when the click was not heard within 2 s.
    std::optional<double> measure() {
        listener.arm();
        player.click();
        if (!waitFor([&] { return listener.heardAt() != 0 && player.clickAt() != 0; }, 2)) {
            return std::nullopt;
        }
        return listener.heardAt() - player.clickAt();
    }
};

// The sound server, the media server, the director and the crew station, all started afresh.
class Setup {
  public:
    bool start(const bench::CrewStreams& streams, std::string& error) {
        daemon_ = PulseDaemon::start(error);
        if (!daemon_) return false;
        // The daemon runs its devices in real time but serves its clients from a thread of
        // ordinary priority; on a busy machine that thread would measure the machine's load.
        if (sched_getscheduler(0) != SCHED_OTHER) {
            sched_param priority{};
            priority.sched_priority = 1;
            (void)sched_setscheduler(daemon_->pid(), SCHED_RR, &priority);
        }
        for (const char* sink : {directorMic, crewMic, crewSpeaker, calibration}) {
            if (!daemon_->loadModule("module-null-sink",
                                     std::string("rate=48000 channels=1 sink_name=") + sink)) {
                error = std::string("no sink ") + sink;
                return false;
            }
        }
        if (!daemon_->setDefaultSource(std::string(directorMic) + ".monitor") ||
            !daemon_->setDefaultSink(PulseDaemon::sinkName)) {
            error = "no default devices";
            return false;
        }
        server_ = std::make_unique<stand_in::test::ServerProcess>();

        // The neighbours that play no part in the station's audio are fakes.
        talvane::DirectorStation::Parts parts = talvane::testing::FakeStationParts(log_).take();
        auto engine = std::make_unique<talvane::IntercomStationEngine>();
        directorEngine_ = &engine->engine();
        parts.engine = std::move(engine);
        parts.audio = talvane::makeComputerAudio(daemon_->server());
        parts.timers = std::make_unique<talvane::QtTimerFactory>();
        parts.clock = std::make_unique<talvane::SteadyMonotonicClock>();
        director_ = std::make_unique<talvane::DirectorStation>(defaults_, std::move(parts));
        director_->start(QString::fromStdString(server_->address()));
        if (director_->error()) {
            error = director_->error()->toStdString();
            return false;
        }

        crew_.connect(server_->address(), "Ben", "Crew", std::nullopt, std::nullopt);
        bench::CrewAudioOptions options;
        options.pulseServer = daemon_->server();
        options.source = std::string(crewMic) + ".monitor";
        options.sink = crewSpeaker;
        options.streams = streams;
        crewAudio_ = bench::CrewAudio::start(crew_.audioHandle(), options, error);
        if (!crewAudio_) return false;

        if (!waitFor([&] { return connected(*directorEngine_) && connected(crew_) &&
                                  !director_->crewParties().empty(); },
                     30)) {
            error = "stations did not connect";
            return false;
        }
        if (!director_->talk().count("stage")) director_->toggleTalk("stage");
        crew_.setKeys({"stage"}, {"stage"});

        toCrew_ = std::make_unique<ClickPath>(daemon_->server(), directorMic, crewSpeaker);
        toDirector_ = std::make_unique<ClickPath>(daemon_->server(), crewMic,
                                                  PulseDaemon::sinkName);
        calibration_ = std::make_unique<ClickPath>(daemon_->server(), calibration, calibration);
        if (!toCrew_->ok() || !toDirector_->ok() || !calibration_->ok()) {
            error = "measuring streams failed";
            return false;
        }
        // Every queue on the way finds its level before the first click.
        waitFor([] { return false; }, 1.5);
        return true;
    }

    ~Setup() {
        toCrew_.reset();
        toDirector_.reset();
        calibration_.reset();
        crewAudio_.reset();
        crew_.disconnect();
        if (director_) director_->stop();
    }

    ClickPath& toCrew() { return *toCrew_; }
    std::string server() const { return daemon_->server(); }
    ClickPath& toDirector() { return *toDirector_; }
    ClickPath& calibrationPath() { return *calibration_; }
    intercom_engine::Engine& crew() { return crew_; }
    intercom_engine::Engine& director() { return *directorEngine_; }
    bench::CrewAudioCounts crewCounts() const { return crewAudio_->counts(); }

  private:
    static bool connected(intercom_engine::Engine& engine) {
        return std::holds_alternative<intercom_engine::ConnectionStatus::connected>(
            engine.snapshot().status.value);
    }

    std::unique_ptr<PulseDaemon> daemon_;
    std::unique_ptr<stand_in::test::ServerProcess> server_;
    talvane::UserDefaults defaults_;
    talvane::testing::CallLog log_;
    intercom_engine::Engine* directorEngine_ = nullptr;
    std::unique_ptr<talvane::DirectorStation> director_;
    intercom_engine::Engine crew_;
    std::unique_ptr<bench::CrewAudio> crewAudio_;
    std::unique_ptr<ClickPath> toCrew_;
    std::unique_ptr<ClickPath> toDirector_;
    std::unique_ptr<ClickPath> calibration_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void settle() {
    // Lets a click's tail die away before the next; the delays themselves are measured.
    waitFor([] { return false; }, 0.25);
}

constexpr int runs = 3;
constexpr int clicksPerRun = 30;

void BM_MouthToEar(benchmark::State& state) {
    const bench::CrewStreams streams{static_cast<std::uint32_t>(state.range(0)),
                                     static_cast<std::uint32_t>(state.range(1))};
    std::vector<double> toCrew, toDirector, calibrationDelays;
    std::vector<double> runToCrew, runToDirector;
    int missed = 0;
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            Setup setup;
            std::string error;
            if (!setup.start(streams, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            std::vector<double> crewSide, directorSide;
            for (int click = 0; click < clicksPerRun; ++click) {
                if (auto d = setup.toCrew().measure()) crewSide.push_back(*d); else ++missed;
                settle();
                if (auto d = setup.toDirector().measure()) directorSide.push_back(*d); else ++missed;
                settle();
            }
            for (int click = 0; click < 5; ++click) {
                if (auto d = setup.calibrationPath().measure()) calibrationDelays.push_back(*d);
                settle();
            }
            runToCrew.push_back(percentile(crewSide, 0.5));
            runToDirector.push_back(percentile(directorSide, 0.5));
            toCrew.insert(toCrew.end(), crewSide.begin(), crewSide.end());
            toDirector.insert(toDirector.end(), directorSide.begin(), directorSide.end());
            const auto counts = setup.crewCounts();
            const auto directorStats = setup.director().snapshot().stats;
            const auto crewStats = setup.crew().snapshot().stats;
            std::fprintf(stderr,
                         "run %d, crew streams %u/%u ms: director to crew %.1f ms, crew to "
                         "director %.1f ms (medians of %zu and %zu clicks); concealed frames: "
                         "director %llu, crew %llu; crew speaker: %llu underflows, %llu frames "
                         "dropped; crew microphone: %llu late fragments stood in for\n",
                         run + 1, streams.captureMs, streams.playbackMs, runToCrew.back(),
                         runToDirector.back(), crewSide.size(), directorSide.size(),
                         static_cast<unsigned long long>(directorStats.concealedFrames),
                         static_cast<unsigned long long>(crewStats.concealedFrames),
                         static_cast<unsigned long long>(counts.underflows),
                         static_cast<unsigned long long>(counts.dropped),
                         static_cast<unsigned long long>(counts.standIns));
        }
    }
    auto report = [&](const char* name, const std::vector<double>& all,
                      const std::vector<double>& perRun) {
        state.counters[std::string(name) + "_median_ms"] = percentile(all, 0.5);
        state.counters[std::string(name) + "_p10_ms"] = percentile(all, 0.1);
        state.counters[std::string(name) + "_p90_ms"] = percentile(all, 0.9);
        for (std::size_t i = 0; i < perRun.size(); ++i) {
            state.counters[std::string(name) + "_run" + std::to_string(i + 1) + "_ms"] = perRun[i];
        }
    };
    report("director_to_crew", toCrew, runToCrew);
    report("crew_to_director", toDirector, runToDirector);
    state.counters["calibration_ms"] = percentile(calibrationDelays, 0.5);
    state.counters["clicks_missed"] = missed;
}
BENCHMARK(BM_MouthToEar)
    ->ArgNames({"capture_ms", "playback_ms"})
    ->Args({10, 20})
    ->Args({5, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Blocks (5 ms) whose level fell below half the steady tone's: a dropout heard from outside.
std::size_t dropouts(const std::vector<float>& levels) {
    if (levels.size() < 200) return 0;
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const float typical = sorted[sorted.size() / 2];
    std::size_t count = 0;
    for (float level : levels) count += level < typical * 0.5f ? 1 : 0;
    return count;
}

// Counts the times the machine held a real-time thread up for more than 10 ms: what no audio
// path can ride out at a few milliseconds of buffer, so the soak's dropouts can be read against
// it.
class StallWatch {
  public:
    StallWatch() : thread_([this] { run(); }) {}
    ~StallWatch() {
        running_ = false;
        thread_.join();
    }
    std::uint64_t stalls() const { return stalls_.load(); }

  private:
    void run() {
        auto last = Clock::now();
        while (running_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = Clock::now();
            if (now - last > std::chrono::milliseconds(10)) stalls_.fetch_add(1);
            last = now;
        }
    }

    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> stalls_{0};
    std::thread thread_;
};

void BM_SteadyTalk(benchmark::State& state, double seconds) {
    const bench::CrewStreams streams{static_cast<std::uint32_t>(state.range(0)),
                                     static_cast<std::uint32_t>(state.range(1))};
    for (auto _ : state) {
        Setup setup;
        std::string error;
        if (!setup.start(streams, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        setup.toCrew().player.tone(660);
        setup.toDirector().player.tone(880);
        // What goes into the microphones is heard too: a gap there is the bench's own.
        Listener directorMicHeard(setup.server(), directorMic);
        Listener crewMicHeard(setup.server(), crewMic);
        // The tones reach the far ends and every queue settles before anything counts.
        waitFor([] { return false; }, 3);
        const auto directorBefore = setup.director().snapshot().stats;
        const auto crewBefore = setup.crew().snapshot().stats;
        const auto countsBefore = setup.crewCounts();
        setup.toCrew().listener.takeLevels();
        setup.toDirector().listener.takeLevels();
        setup.toCrew().listener.keepLevels(true);
        setup.toDirector().listener.keepLevels(true);
        directorMicHeard.keepLevels(true);
        crewMicHeard.keepLevels(true);
        std::optional<StallWatch> stalls(std::in_place);
        waitFor([] { return false; }, seconds);
        const std::uint64_t machineStalls = stalls->stalls();
        stalls.reset();
        const auto heardByCrew = setup.toCrew().listener.takeLevels();
        const auto heardByDirector = setup.toDirector().listener.takeLevels();
        const auto directorMicLevels = directorMicHeard.takeLevels();
        const auto crewMicLevels = crewMicHeard.takeLevels();
        const auto directorAfter = setup.director().snapshot().stats;
        const auto crewAfter = setup.crew().snapshot().stats;
        const auto countsAfter = setup.crewCounts();
        auto delta = [](std::uint64_t after, std::uint64_t before) {
            return static_cast<double>(after - before);
        };
        state.counters["seconds"] = seconds;
        state.counters["crew_heard_dropouts"] = static_cast<double>(dropouts(heardByCrew));
        state.counters["director_heard_dropouts"] = static_cast<double>(dropouts(heardByDirector));
        state.counters["director_mic_dropouts"] = static_cast<double>(dropouts(directorMicLevels));
        state.counters["crew_mic_dropouts"] = static_cast<double>(dropouts(crewMicLevels));
        state.counters["machine_stalls_over_10ms"] = static_cast<double>(machineStalls);
        state.counters["director_late_packets"] =
            delta(directorAfter.latePackets, directorBefore.latePackets);
        state.counters["director_concealed_frames"] =
            delta(directorAfter.concealedFrames, directorBefore.concealedFrames);
        state.counters["crew_late_packets"] = delta(crewAfter.latePackets, crewBefore.latePackets);
        state.counters["crew_concealed_frames"] =
            delta(crewAfter.concealedFrames, crewBefore.concealedFrames);
        state.counters["crew_underflows"] = delta(countsAfter.underflows, countsBefore.underflows);
        state.counters["crew_dropped_frames"] = delta(countsAfter.dropped, countsBefore.dropped);
        state.counters["crew_stand_ins"] = delta(countsAfter.standIns, countsBefore.standIns);
        state.counters["director_jitter_ms"] = directorAfter.jitterMs;
        state.counters["crew_jitter_ms"] = crewAfter.jitterMs;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double soakSeconds = 0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        constexpr const char* flag = "--soak_seconds=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            soakSeconds = std::atof(argv[i] + std::strlen(flag));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (soakSeconds > 0) {
        benchmark::RegisterBenchmark("BM_SteadyTalk", BM_SteadyTalk, soakSeconds)
            ->ArgNames({"capture_ms", "playback_ms"})
            ->Args({10, 20})
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        // Only the soak runs when it is asked for.
        static std::string filter = "--benchmark_filter=BM_SteadyTalk";
        rest.push_back(filter.data());
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

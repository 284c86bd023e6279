// Mouth to ear between the director and crew stations, measured from outside on one private
// sound server: a click played into the director's microphone is found again in a crew station's
// speaker (and in a second crew station's, which only listens), and a click into that crew
// station's microphone in the director's output and, as the reference with no director code on
// the way, in the second crew station's speaker.
// The director is the application's own: `DirectorStation` with `PulseEchoCancellingDuplex` on the
// sound server, joined to the stand-in media server; the crew stations are bench/crew_station with
// fixed stream sizes, their audio cycles clocked by the microphone or, as a phone's duplex
// callback is, by the output device.
//
// Times are those of the sound server's devices: when the click leaves the microphone's sink and
// when it reaches the speaker's, each read from the measuring stream's own latency, so the
// measuring streams' buffers are not counted (the calibration figure checks that: a click played
// into a sink and heard on the same sink's monitor reads about 0 ms). A click is 5 ms of 1 kHz;
// where it is heard is where it lines up best with the click played, and how well it does (the
// correlation) says whether the way bent it. A click is not found when nothing came (missing),
// something too quiet to time came, or it came bent beyond recognition (correlation under 0.5).
//
// Each run starts everything afresh, since every queue takes its phase at start, and clicks from
// the moment the crew joins, one way and then the other, with pauses that vary alike in every run
// (see `bench::ClickPauses`). Reported per crew stream size and clock, for each direction:
// median, 10th and 90th percentile of all clicks, the same for the first 10 s and for the rest,
// and the correlation of the clicks found (lowest and median).
//
// On a machine busy with other work, run it under real-time scheduling (`chrt -r 1`), as the
// sound server runs its device threads, or the figures measure the machine's load.
//
// `--over_time_seconds=N` instead clicks each way for N seconds from the moment the crew joins
// (90 shows how the delay settles) and prints every click; `--pipewire` runs it on PipeWire.
//
// `--hitches` instead runs on PipeWire and clicks each way as often as the measuring allows, from
// the moment the crew joins, without a pause for what happens meanwhile: after 8 s to settle and
// 5 s more, the director's audio loop is held for 150 ms; 8 s after that is over, for 300 ms;
// then for 1000 ms; then the graph's cycle is forced to 2048 frames, and 8 s later given back.
// For each of these hitches it prints the median delay director to crew in the 5 s before it
// (crew to crew beside it: the reference, with no director code on the way; and crew to director,
// the same click in the director's headset), every click of the 3 s after it with its time since
// the hitch was over (a click played while the loop was held shows a time before 0), the
// director's microphone pace (blocks left out, stand-ins, held-up cycles, what its blocks waited)
// and the listening crew station's jitter buffer beside each, and when the delay was back within
// 10 ms of before, both ways: from which click on it stayed so. The cycle given back is held
// against the delay before it was forced; the forced one also against the delay it settles at.
//
// `--soak_seconds=N` instead keeps a tone going both ways for N seconds (600 for the ten-minute
// check) and counts dropouts, late packets and concealed frames; beside them, the gaps already in
// what went into the microphones and the times the machine held a real-time thread up.
// With `--server_stalls=S,P` (or `S,P,random`) the media server is held (SIGSTOP, then SIGCONT)
// for S ms every P ms (at random spacing: drawn evenly from half to one and a half P), so that
// everything it forwards stalls and then comes at once, as over Wi-Fi; the soak then counts from
// 10 s after the first stall. `--pipewire` runs either on PipeWire rather than PulseAudio. Breaks
// are counted as a listener hears them: 10 ms of the tone below -45 dBFS (a gap), or 10 dB under
// its median (a dip).

#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_daemon.hpp"
#include "audio/pulse_duplex_backend.hpp"
#include "audio/thread_hold.hpp"
#include "click_measure.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::nowMs;
using bench::percentile;
using bench::waitFor;
using talvane::testing::PulseDaemon;

constexpr std::uint32_t rate = bench::measureRate;
constexpr std::size_t block = bench::measureBlock;
constexpr float clickLevel = 0.9f;
constexpr float heardLevel = 0.2f;
constexpr const char* calibration = "talvane_bench_calibration";

// The click: 5 ms of 1 kHz under a raised-cosine envelope. Short enough to time, and with a shape
// that a bent path (samples left out or repeated, a level that jumps) visibly changes, so each
// click heard can be compared with it.
constexpr std::size_t clickFrames = block;
const std::vector<float>& clickShape() {
    static const std::vector<float> shape = [] {
        std::vector<float> samples(clickFrames);
        for (std::size_t i = 0; i < clickFrames; ++i) {
            const double x = static_cast<double>(i) / clickFrames;
            samples[i] =
                static_cast<float>(clickLevel * 0.5 * (1 - std::cos(2 * M_PI * x)) *
                                   std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate));
        }
        return samples;
    }();
    return shape;
}

// Plays into one sink without a break; on request a block carries a click (or a tone runs),
// and the time the click leaves the sink is noted.
class Player {
  public:
    Player(const std::string& server, const std::string& sink)
        : stream_(server, PA_STREAM_PLAYBACK, sink, [this] { run(); }) {}
    bool ok() const { return stream_.ok(); }
    void click() {
        clickAt_ = 0;
        clickWanted_ = true;
    }
    double clickAt() const { return clickAt_.load(); }
    void tone(double hz) { toneHz_ = hz; }
    std::uint64_t blocks() const { return blocks_.load(); }

  private:
    void run() {
        std::vector<float> samples(block);
        double phase = 0;
        int error = 0;
        while (stream_.running()) {
            const double hz = toneHz_.load();
            for (float& s : samples) {
                s = 0;
                if (hz > 0) {
                    phase += 2 * M_PI * hz / rate;
                    s = static_cast<float>(0.3 * std::sin(phase));
                }
            }
            const bool click = clickWanted_.exchange(false);
            if (click) std::copy(clickShape().begin(), clickShape().end(), samples.begin());
            if (pa_simple_write(stream_.get(), samples.data(), samples.size() * sizeof(float),
                                &error) < 0) {
                return;
            }
            blocks_.fetch_add(1);
            if (click) {
                // The latency is that of the block's last sample; the click is its first.
                const pa_usec_t latency = pa_simple_get_latency(stream_.get(), &error);
                clickAt_ = nowMs() + static_cast<double>(latency) / 1000 - 1000.0 * block / rate;
            }
        }
    }

    std::atomic<bool> clickWanted_{false};
    std::atomic<double> clickAt_{0};
    std::atomic<double> toneHz_{0};
    std::atomic<std::uint64_t> blocks_{0};
    bench::MeasuringStream stream_;
};

// What became of one click at one listener.
struct Heard {
    enum class Outcome { found, bent, tooQuiet, missing };
    Outcome outcome = Outcome::missing;
    double delayMs = 0;      // found or bent: from leaving the microphone to reaching the speaker
    double correlation = 0;  // found or bent: with the click played, at the best alignment
};

// Below this a click that reached the speaker is taken as bent out of recognition: its time is
// not trusted.
constexpr double bentBelow = 0.5;
// Something this loud, yet under `heardLevel`, arrived: a click too quiet to time.
constexpr float somethingLevel = 0.02f;

// Records one sink's monitor without a break; after arming, finds the next click heard (the first
// loud sample, then the click's best alignment around it) and keeps the level of every 5 ms block
// for the soak.
class Listener {
  public:
    Listener(const std::string& server, const std::string& sink)
        : stream_(server, PA_STREAM_RECORD, sink + ".monitor", [this] { run(); }) {}
    bool ok() const { return stream_.ok(); }
    void arm() {
        done_ = false;
        loudest_ = 0;
        loudAt_ = -1;
        armed_ = true;
    }
    bool done() const { return done_.load(); }
    std::uint64_t blocks() const { return blocks_.load(); }
    // Once done: when the click's first sample was heard, and how alike it was.
    double heardAt() const { return heardAt_.load(); }
    double correlation() const { return correlation_.load(); }
    // While armed and nothing found: the loudest sample so far.
    float loudest() const { return loudest_.load(); }
    void disarm() { armed_ = false; }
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
    // What is kept of the recording: enough before a loud sample for a click that rose slowly,
    // and after it for the whole click and a path that stretched it.
    static constexpr std::int64_t before = 2 * static_cast<std::int64_t>(block);
    static constexpr std::int64_t after = 3 * static_cast<std::int64_t>(block);
    static constexpr std::int64_t history = 8 * static_cast<std::int64_t>(block);

    void run() {
        std::vector<float> samples(block);
        std::vector<float> kept(history);
        int error = 0;
        std::int64_t position = 0;  // of the next sample read
        double loudTime = 0;
        while (stream_.running()) {
            if (pa_simple_read(stream_.get(), samples.data(), samples.size() * sizeof(float),
                               &error) < 0) {
                return;
            }
            for (std::size_t i = 0; i < block; ++i) {
                kept[static_cast<std::size_t>((position + static_cast<std::int64_t>(i)) %
                                              history)] = samples[i];
            }
            position += static_cast<std::int64_t>(block);
            blocks_.fetch_add(1);
            if (keepLevels_.load()) {
                double sum = 0;
                for (float s : samples) sum += static_cast<double>(s) * s;
                std::lock_guard guard(lock_);
                levels_.push_back(static_cast<float>(std::sqrt(sum / block)));
            }
            if (!armed_.load()) continue;
            if (loudAt_ < 0) {
                float loudest = loudest_.load();
                for (float s : samples) loudest = std::max(loudest, std::abs(s));
                loudest_ = loudest;
                const auto loud = std::find_if(samples.begin(), samples.end(),
                                               [](float s) { return std::abs(s) > heardLevel; });
                if (loud == samples.end()) continue;
                const auto index = static_cast<std::int64_t>(loud - samples.begin());
                loudAt_ = position - static_cast<std::int64_t>(block) + index;
                // The latency is that of the block's last sample.
                const pa_usec_t latency = pa_simple_get_latency(stream_.get(), &error);
                loudTime = nowMs() - static_cast<double>(latency) / 1000 -
                           1000.0 * static_cast<double>(position - 1 - loudAt_) / rate;
            }
            if (position < loudAt_ + after) continue;
            // The best alignment of the click within what was kept around the loud sample.
            const std::vector<float>& shape = clickShape();
            double shapeEnergy = 0;
            for (float c : shape) shapeEnergy += static_cast<double>(c) * c;
            double best = -1;
            std::int64_t bestStart = loudAt_;
            for (std::int64_t start = loudAt_ - before;
                 start + static_cast<std::int64_t>(clickFrames) <= loudAt_ + after; ++start) {
                double dot = 0, energy = 0;
                for (std::size_t i = 0; i < clickFrames; ++i) {
                    const double x = kept[static_cast<std::size_t>(
                        (start + static_cast<std::int64_t>(i)) % history)];
                    dot += x * shape[i];
                    energy += x * x;
                }
                const double r = energy > 0 ? dot / std::sqrt(energy * shapeEnergy) : 0;
                if (r > best) {
                    best = r;
                    bestStart = start;
                }
            }
            heardAt_ = loudTime + 1000.0 * static_cast<double>(bestStart - loudAt_) / rate;
            correlation_ = best;
            armed_ = false;
            done_ = true;
        }
    }

    std::atomic<bool> armed_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> keepLevels_{false};
    std::atomic<float> loudest_{0};
    std::atomic<std::int64_t> loudAt_{-1};
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<double> heardAt_{0};
    std::atomic<double> correlation_{0};
    std::mutex lock_;
    std::vector<float> levels_;
    bench::MeasuringStream stream_;
};

// Clicks played into `from`, each heard on one or more speakers at once.
struct ClickPath {
    Player player;
    std::vector<std::unique_ptr<Listener>> listeners;
    ClickPath(const std::string& server, const std::string& from,
              const std::vector<std::string>& to)
        : player(server, from) {
        for (const auto& sink : to) listeners.push_back(std::make_unique<Listener>(server, sink));
    }
    bool ok() const {
        return player.ok() && std::all_of(listeners.begin(), listeners.end(),
                                          [](const auto& l) { return l->ok(); });
    }
    Listener& listener() { return *listeners.front(); }
    // The streams have moved half a second: their latencies, read for every click, are the
    // server's and no longer the start's (a player first fills its buffer at once).
    bool flowing() const {
        return player.blocks() > 100 &&
               std::all_of(listeners.begin(), listeners.end(),
                           [](const auto& l) { return l->blocks() > 100; });
    }

    // One click; what each listener made of it within `seconds`.
    std::vector<Heard> measure(double seconds = 2) {
        for (auto& l : listeners) l->arm();
        player.click();
        waitFor(
            [&] {
                return player.clickAt() != 0 &&
                       std::all_of(listeners.begin(), listeners.end(),
                                   [](const auto& l) { return l->done(); });
            },
            seconds);
        std::vector<Heard> heard;
        for (auto& l : listeners) {
            Heard h;
            if (l->done() && player.clickAt() != 0) {
                h.delayMs = l->heardAt() - player.clickAt();
                h.correlation = l->correlation();
                h.outcome =
                    h.correlation < bentBelow ? Heard::Outcome::bent : Heard::Outcome::found;
            } else {
                l->disarm();
                h.outcome = l->loudest() > somethingLevel ? Heard::Outcome::tooQuiet
                                                          : Heard::Outcome::missing;
            }
            heard.push_back(h);
        }
        return heard;
    }
};

// The sound server, the media server, the director and the crew station, all started afresh.
class Setup {
  public:
    Setup() = default;
    // On another sound server, with other pauses between the clicks.
    Setup(PulseDaemon::Kind soundServer, double shortestPause, double longestPause)
        : soundServer_(soundServer), pauses_(shortestPause, longestPause) {}

    bool start(const bench::CrewStreams& streams, std::string& error) {
        bench::StationRigOptions options;
        options.soundServer = soundServer_;
        options.streams = streams;
        options.sinks = {calibration};
        options.realTimeServer = true;
        if (!rig_.start(options, error)) return false;
        const std::string server = rig_.server();
        // One director click is heard by the crew station that talks and by the one that only
        // listens: the talking one's own cycles are on its way too.
        toCrew_ = std::make_unique<ClickPath>(
            server, bench::directorMic,
            std::vector<std::string>{bench::crewSpeaker, bench::secondCrewSpeaker});
        // One click into the crew microphone is heard by the director and the other crew station.
        fromCrew_ = std::make_unique<ClickPath>(
            server, bench::crewMic,
            std::vector<std::string>{PulseDaemon::sinkName, bench::secondCrewSpeaker});
        calibration_ =
            std::make_unique<ClickPath>(server, calibration, std::vector<std::string>{calibration});
        if (!toCrew_->ok() || !fromCrew_->ok() || !calibration_->ok()) {
            error = "measuring streams failed";
            return false;
        }
        // Only the measuring streams' own start: the first clicks are what a listener hears
        // within two seconds of joining.
        if (!waitFor(
                [&] {
                    return toCrew_->flowing() && fromCrew_->flowing() && calibration_->flowing();
                },
                10)) {
            error = "measuring streams did not start";
            return false;
        }
        // The measuring streams' first latency readings are still the start's (a click read
        // hundreds of milliseconds early for over a second): they settle for a second and a
        // half, then one click each way, not counted.
        waitFor([] { return false; }, 1.5);
        toCrew_->measure();
        fromCrew_->measure();
        return true;
    }

    ClickPath& toCrew() { return *toCrew_; }
    std::string server() const { return rig_.server(); }
    // Heard by the director first, then by the other crew station.
    ClickPath& fromCrew() { return *fromCrew_; }
    double sinceJoined() const { return rig_.sinceJoined(); }
    ClickPath& calibrationPath() { return *calibration_; }
    pid_t mediaServer() const { return rig_.mediaServer(); }
    // Between the clicks of one start: from 0.15 to 0.35 s, a quarter of a second on average.
    void pause() { pauses_.pause(); }
    intercom_engine::Engine& crew() { return rig_.crew(); }
    intercom_engine::Engine& secondCrew() { return rig_.secondCrew(); }
    intercom_engine::Engine& director() { return rig_.director(); }
    bench::CrewAudioCounts crewCounts() const { return rig_.crewCounts(); }
    talvane::MicrophonePace directorPace() const { return rig_.directorPace(); }
    PulseDaemon& daemon() { return rig_.daemon(); }

  private:
    PulseDaemon::Kind soundServer_ = PulseDaemon::Kind::bare;
    // First, so that it goes last: the measuring streams end before the stations.
    bench::StationRig rig_;
    std::unique_ptr<ClickPath> toCrew_;
    std::unique_ptr<ClickPath> fromCrew_;
    std::unique_ptr<ClickPath> calibration_;
    bench::ClickPauses pauses_{0.15, 0.35};
};

// Everything started afresh for one measurement; false, with the benchmark skipped, when that
// failed.
bool started(Setup& setup, const bench::CrewStreams& streams, benchmark::State& state) {
    std::string error;
    if (setup.start(streams, error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

// Lets a calibration click's tail die away before the next: no station hears these.
void settle() {
    waitFor([] { return false; }, 0.25);
}

constexpr int runs = 3;
constexpr int clicksPerRun = 30;
// What a listener hears right after joining, told apart from the steady state.
constexpr double firstSeconds = 10;

// Every click of one direction, with when it was played (seconds after the crew joined).
struct Direction {
    const char* name;
    std::vector<std::pair<double, Heard>> clicks;

    void add(double at, const Heard& heard) { clicks.emplace_back(at, heard); }
    void add(const Direction& other) {
        clicks.insert(clicks.end(), other.clicks.begin(), other.clicks.end());
    }
    // Delays of the clicks found, played within [from, to) seconds.
    std::vector<double> delays(double from = 0, double to = 1e9) const {
        std::vector<double> found;
        for (const auto& [at, heard] : clicks) {
            if (heard.outcome == Heard::Outcome::found && at >= from && at < to) {
                found.push_back(heard.delayMs);
            }
        }
        return found;
    }
    std::vector<double> correlations() const {
        std::vector<double> values;
        for (const auto& [at, heard] : clicks) {
            if (heard.outcome == Heard::Outcome::found || heard.outcome == Heard::Outcome::bent) {
                values.push_back(heard.correlation);
            }
        }
        return values;
    }
    int count(Heard::Outcome outcome) const {
        return static_cast<int>(std::count_if(clicks.begin(), clicks.end(), [&](const auto& c) {
            return c.second.outcome == outcome;
        }));
    }
};

void printDirection(const Direction& d) {
    const auto all = d.delays();
    const auto first = d.delays(0, firstSeconds);
    const auto rest = d.delays(firstSeconds);
    const auto r = d.correlations();
    std::fprintf(stderr,
                 "  %-26s median %5.1f  p10 %5.1f  p90 %5.1f ms | first %gs: median %5.1f p90 %5.1f"
                 " (%zu) | after: median %5.1f p90 %5.1f (%zu) | correlation min %.2f median "
                 "%.2f | not found: %d too quiet, %d bent, %d missing\n",
                 d.name, percentile(all, 0.5), percentile(all, 0.1), percentile(all, 0.9),
                 firstSeconds, percentile(first, 0.5), percentile(first, 0.9), first.size(),
                 percentile(rest, 0.5), percentile(rest, 0.9), rest.size(),
                 r.empty() ? 0 : *std::min_element(r.begin(), r.end()), percentile(r, 0.5),
                 d.count(Heard::Outcome::tooQuiet), d.count(Heard::Outcome::bent),
                 d.count(Heard::Outcome::missing));
}

void reportDirection(benchmark::State& state, const Direction& d) {
    const std::string name = d.name;
    const auto all = d.delays();
    const auto first = d.delays(0, firstSeconds);
    const auto rest = d.delays(firstSeconds);
    const auto r = d.correlations();
    state.counters[name + "_median_ms"] = percentile(all, 0.5);
    state.counters[name + "_p10_ms"] = percentile(all, 0.1);
    state.counters[name + "_p90_ms"] = percentile(all, 0.9);
    state.counters[name + "_first_median_ms"] = percentile(first, 0.5);
    state.counters[name + "_first_p90_ms"] = percentile(first, 0.9);
    state.counters[name + "_after_median_ms"] = percentile(rest, 0.5);
    state.counters[name + "_after_p90_ms"] = percentile(rest, 0.9);
    state.counters[name + "_correlation_min"] =
        r.empty() ? 0 : *std::min_element(r.begin(), r.end());
    state.counters[name + "_correlation_median"] = percentile(r, 0.5);
    state.counters[name + "_not_found"] =
        static_cast<double>(d.count(Heard::Outcome::tooQuiet) + d.count(Heard::Outcome::bent) +
                            d.count(Heard::Outcome::missing));
}

bench::CrewStreams streamsOf(const benchmark::State& state) {
    return {static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
            state.range(2) != 0 ? bench::CrewClock::output : bench::CrewClock::microphone};
}

const char* clockName(const bench::CrewStreams& streams) {
    return streams.clock == bench::CrewClock::output ? "output" : "microphone";
}

// The directions of one click each way: the director's into the crew station (and the same
// click into the other crew station, which only listens), the crew station's into the director
// and (the same click) into the other crew station.
struct Directions {
    Direction toCrew{"director_to_crew", {}};
    Direction toListeningCrew{"director_to_listening_crew", {}};
    Direction toDirector{"crew_to_director", {}};
    Direction crewToCrew{"crew_to_crew", {}};

    void clickEachWay(Setup& setup) {
        clickToCrew(setup);
        const double fromCrewAt = setup.sinceJoined();
        const auto heard = setup.fromCrew().measure();
        toDirector.add(fromCrewAt, heard[0]);
        crewToCrew.add(fromCrewAt, heard[1]);
        setup.pause();
    }
    // The director's click alone, waited for `within` seconds at most.
    void clickToCrew(Setup& setup, double within = 2) {
        const double at = setup.sinceJoined();
        const auto heardByCrew = setup.toCrew().measure(within);
        toCrew.add(at, heardByCrew[0]);
        toListeningCrew.add(at, heardByCrew[1]);
        setup.pause();
    }
    void add(const Directions& other) {
        toCrew.add(other.toCrew);
        toListeningCrew.add(other.toListeningCrew);
        toDirector.add(other.toDirector);
        crewToCrew.add(other.crewToCrew);
    }
    void print() const {
        printDirection(toCrew);
        printDirection(toListeningCrew);
        printDirection(toDirector);
        printDirection(crewToCrew);
    }
};

void BM_MouthToEar(benchmark::State& state) {
    const bench::CrewStreams streams = streamsOf(state);
    Directions total;
    std::vector<double> calibrationDelays;
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            Setup setup;
            if (!started(setup, streams, state)) return;
            Directions directions;
            for (int click = 0; click < clicksPerRun; ++click) directions.clickEachWay(setup);
            for (int click = 0; click < 5; ++click) {
                const Heard heard = setup.calibrationPath().measure().front();
                if (heard.outcome == Heard::Outcome::found) {
                    calibrationDelays.push_back(heard.delayMs);
                }
                settle();
            }
            const auto counts = setup.crewCounts();
            const auto directorStats = setup.director().snapshot().stats;
            const auto crewStats = setup.crew().snapshot().stats;
            std::fprintf(stderr,
                         "run %d, crew streams %u/%u ms clocked by the %s: late packets "
                         "director %llu, crew %llu; concealed frames: director %llu, crew %llu; "
                         "jitter at the end: director %.0f ms, crew %.0f ms; crew speaker: %llu "
                         "underflows, %llu frames dropped; crew microphone: %llu cycles short\n",
                         run + 1, streams.captureMs, streams.playbackMs, clockName(streams),
                         static_cast<unsigned long long>(directorStats.latePackets),
                         static_cast<unsigned long long>(crewStats.latePackets),
                         static_cast<unsigned long long>(directorStats.concealedFrames),
                         static_cast<unsigned long long>(crewStats.concealedFrames),
                         static_cast<double>(directorStats.jitterMs),
                         static_cast<double>(crewStats.jitterMs),
                         static_cast<unsigned long long>(counts.underflows),
                         static_cast<unsigned long long>(counts.dropped),
                         static_cast<unsigned long long>(counts.standIns));
            directions.print();
            total.add(directions);
        }
    }
    std::fprintf(stderr, "all runs, crew streams %u/%u ms clocked by the %s:\n", streams.captureMs,
                 streams.playbackMs, clockName(streams));
    total.print();
    reportDirection(state, total.toCrew);
    reportDirection(state, total.toListeningCrew);
    reportDirection(state, total.toDirector);
    reportDirection(state, total.crewToCrew);
    state.counters["calibration_ms"] = percentile(calibrationDelays, 0.5);
}
BENCHMARK(BM_MouthToEar)
    ->ArgNames({"capture_ms", "playback_ms", "output_clocked"})
    ->Args({10, 20, 1})
    ->Args({5, 10, 1})
    ->Args({10, 20, 0})
    ->Args({5, 10, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One click as heard, in a column of its own: its delay and correlation, or why it wasn't timed.
std::string show(const Heard& h) {
    char text[64];
    switch (h.outcome) {
        case Heard::Outcome::found:
            std::snprintf(text, sizeof text, "%6.1f ms (%.2f)", h.delayMs, h.correlation);
            break;
        case Heard::Outcome::bent:
            std::snprintf(text, sizeof text, "  bent    (%.2f)", h.correlation);
            break;
        case Heard::Outcome::tooQuiet:
            std::snprintf(text, sizeof text, "  too quiet     ");
            break;
        case Heard::Outcome::missing:
            std::snprintf(text, sizeof text, "  missing       ");
            break;
    }
    return text;
}

// The delay over time from the moment the crew joins: one click each way for as long as asked,
// each printed as it is heard, then the medians of every ten seconds.
void BM_DelayOverTime(benchmark::State& state, double seconds, PulseDaemon::Kind soundServer) {
    const bench::CrewStreams streams = streamsOf(state);
    for (auto _ : state) {
        Setup setup(soundServer, 0.15, 0.35);
        if (!started(setup, streams, state)) return;
        Directions directions;
        std::fprintf(stderr, "crew streams %u/%u ms clocked by the %s\n", streams.captureMs,
                     streams.playbackMs, clockName(streams));
        // Beside each click: the target depth of the jitter buffers (director, crew, other crew)
        // and the late packets so far at each.
        std::fprintf(stderr,
                     "     s  director_to_crew   crew_to_director   crew_to_crew     jitter ms "
                     "(late) director / crew / other crew\n");
        while (setup.sinceJoined() < seconds) {
            const double at = setup.sinceJoined();
            directions.clickEachWay(setup);
            const auto director = setup.director().snapshot().stats;
            const auto crew = setup.crew().snapshot().stats;
            const auto other = setup.secondCrew().snapshot().stats;
            std::fprintf(stderr, "%6.1f  %s  %s  %s  %3.0f (%llu) / %3.0f (%llu) / %3.0f (%llu)\n",
                         at, show(directions.toCrew.clicks.back().second).c_str(),
                         show(directions.toDirector.clicks.back().second).c_str(),
                         show(directions.crewToCrew.clicks.back().second).c_str(),
                         static_cast<double>(director.jitterMs),
                         static_cast<unsigned long long>(director.latePackets),
                         static_cast<double>(crew.jitterMs),
                         static_cast<unsigned long long>(crew.latePackets),
                         static_cast<double>(other.jitterMs),
                         static_cast<unsigned long long>(other.latePackets));
        }
        std::fprintf(stderr, "medians of every 10 s:\n");
        for (double from = 0; from < seconds; from += 10) {
            std::fprintf(stderr, "%4.0f-%-4.0f s  %5.1f  %5.1f  %5.1f ms\n", from, from + 10,
                         percentile(directions.toCrew.delays(from, from + 10), 0.5),
                         percentile(directions.toDirector.delays(from, from + 10), 0.5),
                         percentile(directions.crewToCrew.delays(from, from + 10), 0.5));
        }
        directions.print();
        reportDirection(state, directions.toCrew);
        reportDirection(state, directions.toDirector);
        reportDirection(state, directions.crewToCrew);
    }
}

// --- The delay around hitches ---------------------------------------------------------------

// Clicks before a hitch, and after it until it is judged.
constexpr double hitchSettleSeconds = 8;
constexpr double hitchBeforeSeconds = 5;
constexpr double hitchAfterSeconds = 3;
// How close to the delay before a hitch counts as back.
constexpr double backWithinMs = 10;
// A click played into the microphone while the audio loop is held is left out, or heard soon
// after the loop goes on: it is waited for that much longer, not the 2 s of a click that may
// come late, and the next director's click follows at once.
constexpr double heldClickSeconds = 0.3;

// Something that holds the director's audio up or changes its pace while the clicks go on.
struct Hitch {
    std::string name;
    std::function<bool(Setup&)> happen;  // false: it could not be made to happen
    // How long the audio loop is held: the hitch is over, and the time since it counts, once
    // the loop goes on.
    double heldSeconds = 0;
    // The hitch whose delay before it this one is judged against: the cycle given back is
    // judged against the delay before it was forced. None: its own.
    std::optional<std::size_t> judgedAgainst;
    // The hitch leaves the delay a new level to settle at, which it is judged against too.
    bool newLevel = false;
};

std::vector<Hitch> hitches() {
    const auto hold = [](int ms) {
        return Hitch{std::to_string(ms) + " ms hold of the director's audio loop",
                     [ms](Setup&) {
                         return talvane::testing::ThreadHold::hold(talvane::audioThreadName,
                                                                   std::chrono::milliseconds(ms));
                     },
                     ms / 1000.0, std::nullopt, false};
    };
    constexpr std::uint32_t forcedQuantum = 2048;
    constexpr std::size_t forced = 3;
    return {hold(150),
            hold(300),
            hold(1000),
            {"quantum forced to " + std::to_string(forcedQuantum) + " frames",
             [](Setup& setup) { return setup.daemon().forceQuantum(forcedQuantum); }, 0,
             std::nullopt, true},
            {"quantum back to the graph's own",
             [](Setup& setup) { return setup.daemon().forceQuantum(0); }, 0, forced, false}};
}

// The director's microphone pace, and the jitter buffer of the crew station that hears the
// director's clicks, as they were at one time (seconds since the crew joined).
struct Reading {
    double at = 0;
    talvane::MicrophonePace pace;
    float crewJitterMs = 0;  // the depth it aims at
    std::uint64_t crewLatePackets = 0;
};

Reading read(Setup& setup) {
    const auto crew = setup.crew().snapshot().stats;
    return {setup.sinceJoined(), setup.directorPace(), crew.jitterMs, crew.latePackets};
}

// The last reading at or before `at`.
Reading readingAt(const std::vector<Reading>& readings, double at) {
    Reading found;
    for (const auto& r : readings) {
        if (r.at > at) break;
        found = r;
    }
    return found;
}

// What the blocks that ran between two readings waited, on average.
double waitedMs(const talvane::MicrophonePace& from, const talvane::MicrophonePace& to) {
    const std::uint64_t cycles = to.cycles - from.cycles;
    return cycles == 0 ? 0
                       : static_cast<double>(to.waitedNs - from.waitedNs) / 1e6 /
                             static_cast<double>(cycles);
}

// The clicks of one direction played within [from, to).
std::vector<std::pair<double, Heard>> clicksWithin(const Direction& d, double from, double to) {
    std::vector<std::pair<double, Heard>> found;
    for (const auto& click : d.clicks) {
        if (click.first >= from && click.first < to) found.push_back(click);
    }
    return found;
}

// Seconds after `over` from which on every click until the window's end was found within
// `backWithinMs` of `reference`; none when the last one wasn't.
std::optional<double> backAfter(const Direction& d, double over, double reference) {
    std::optional<double> since;
    for (const auto& [played, heard] : clicksWithin(d, over, over + hitchAfterSeconds)) {
        const bool back = heard.outcome == Heard::Outcome::found &&
                          std::abs(heard.delayMs - reference) <= backWithinMs;
        if (!back) {
            since.reset();
        } else if (!since) {
            since = played - over;
        }
    }
    return since;
}

// `judged`: a click was heard in the window the delay to come back to was taken from.
std::string backLine(const std::optional<double>& after, const char* what, bool judged) {
    char text[96];
    if (!judged) {
        std::snprintf(text, sizeof text, "no click heard to take the delay of %s from", what);
    } else if (after) {
        std::snprintf(text, sizeof text, "back within %.0f ms of %s after %.2f s", backWithinMs,
                      what, *after);
    } else {
        std::snprintf(text, sizeof text, "not back within %.0f s", hitchAfterSeconds);
    }
    return text;
}

void printPace(const char* when, const talvane::MicrophonePace& from,
               const talvane::MicrophonePace& to) {
    std::fprintf(stderr,
                 "  the director's microphone %s: %llu cycles, %llu stand-ins, %llu lost, %llu "
                 "broken up, %llu held up, %llu blocks left out; blocks waited %.1f ms on "
                 "average\n",
                 when, static_cast<unsigned long long>(to.cycles - from.cycles),
                 static_cast<unsigned long long>(to.standIns - from.standIns),
                 static_cast<unsigned long long>(to.lost - from.lost),
                 static_cast<unsigned long long>(to.brokenUp - from.brokenUp),
                 static_cast<unsigned long long>(to.heldUp - from.heldUp),
                 static_cast<unsigned long long>(to.dropped - from.dropped), waitedMs(from, to));
}

// When one hitch began and when it was over (the same but for a hold).
struct HitchTimes {
    double began = 0;
    double over = 0;
};

void printHitch(const std::vector<Hitch>& events, const std::vector<HitchTimes>& times,
                std::size_t i, const Directions& directions, const std::vector<Reading>& readings) {
    const auto median = [&](const Direction& d, double from, double to) {
        return percentile(d.delays(from, to), 0.5);
    };
    const Hitch& event = events[i];
    const auto [began, over] = times[i];
    const double before = median(directions.toCrew, began - hitchBeforeSeconds, began);
    std::fprintf(stderr, "\n%s, %.1f s after the crew joined\n", event.name.c_str(), began);
    std::fprintf(stderr,
                 "  before it (%.0f s): director_to_crew median %.1f ms (%zu clicks), crew_to_crew "
                 "%.1f ms, crew_to_director %.1f ms\n",
                 hitchBeforeSeconds, before,
                 directions.toCrew.delays(began - hitchBeforeSeconds, began).size(),
                 median(directions.crewToCrew, began - hitchBeforeSeconds, began),
                 median(directions.toDirector, began - hitchBeforeSeconds, began));
    printPace("before it", readingAt(readings, began - hitchBeforeSeconds).pace,
              readingAt(readings, began).pace);
    // The delays the ones after the hitch are held against: before it, or before the hitch it
    // undoes.
    double judgedFrom = began;
    if (event.judgedAgainst) {
        judgedFrom = times[*event.judgedAgainst].began;
        std::fprintf(stderr,
                     "  judged against the delay before the %s: director_to_crew median %.1f ms, "
                     "crew_to_crew %.1f ms, crew_to_director %.1f ms\n",
                     events[*event.judgedAgainst].name.c_str(),
                     median(directions.toCrew, judgedFrom - hitchBeforeSeconds, judgedFrom),
                     median(directions.crewToCrew, judgedFrom - hitchBeforeSeconds, judgedFrom),
                     median(directions.toDirector, judgedFrom - hitchBeforeSeconds, judgedFrom));
    }
    const double reference =
        median(directions.toCrew, judgedFrom - hitchBeforeSeconds, judgedFrom);
    const bool judged =
        !directions.toCrew.delays(judgedFrom - hitchBeforeSeconds, judgedFrom).empty();
    const double headsetReference =
        median(directions.toDirector, judgedFrom - hitchBeforeSeconds, judgedFrom);
    const bool headsetJudged =
        !directions.toDirector.delays(judgedFrom - hitchBeforeSeconds, judgedFrom).empty();
    // Each row: the next click each way, with its time since the hitch was over (played while
    // the loop was held: before 0); beside them what the director's microphone did since the
    // hitch began, what its blocks waited since the row before, and the jitter buffer of the
    // crew station that hears the director: the depth it aims at and the late packets since the
    // hitch began.
    std::fprintf(stderr,
                 "      s  director_to_crew         s  crew_to_crew     crew_to_director    "
                 "the director's microphone since it began: left out / stand-ins / held up, "
                 "waited ms; crew jitter ms (late)\n");
    const auto toCrew = clicksWithin(directions.toCrew, began, over + hitchAfterSeconds);
    const auto crewToCrew = clicksWithin(directions.crewToCrew, began, over + hitchAfterSeconds);
    const auto toDirector = clicksWithin(directions.toDirector, began, over + hitchAfterSeconds);
    const Reading atStart = readingAt(readings, began);
    talvane::MicrophonePace last = atStart.pace;
    for (std::size_t row = 0; row < std::max(toCrew.size(), crewToCrew.size()); ++row) {
        std::string left(25, ' ');
        std::string right(42, ' ');
        double rowAt = began;
        char text[64];
        if (row < toCrew.size()) {
            std::snprintf(text, sizeof text, "%+6.2f  %s", toCrew[row].first - over,
                          show(toCrew[row].second).c_str());
            left = text;
            rowAt = toCrew[row].first;
        }
        if (row < crewToCrew.size()) {
            // The same click reaches the director.
            std::snprintf(text, sizeof text, "%+6.2f  %s  %s", crewToCrew[row].first - over,
                          show(crewToCrew[row].second).c_str(),
                          show(toDirector[row].second).c_str());
            right = text;
        }
        const Reading now = readingAt(readings, rowAt);
        std::fprintf(
            stderr, "  %s   %s   %3llu / %3llu / %llu  %5.1f;  %3.0f (%llu)\n", left.c_str(),
            right.c_str(), static_cast<unsigned long long>(now.pace.dropped - atStart.pace.dropped),
            static_cast<unsigned long long>(now.pace.standIns - atStart.pace.standIns),
            static_cast<unsigned long long>(now.pace.heldUp - atStart.pace.heldUp),
            waitedMs(last, now.pace), static_cast<double>(now.crewJitterMs),
            static_cast<unsigned long long>(now.crewLatePackets - atStart.crewLatePackets));
        last = now.pace;
    }
    std::fprintf(stderr, "  %s\n",
                 backLine(backAfter(directions.toCrew, over, reference), "before", judged).c_str());
    std::fprintf(stderr, "  crew_to_director %s\n",
                 backLine(backAfter(directions.toDirector, over, headsetReference), "before",
                          headsetJudged)
                     .c_str());
    if (event.newLevel) {
        const double from = over + hitchAfterSeconds;
        const double to = from + hitchBeforeSeconds;
        const double level = median(directions.toCrew, from, to);
        const bool settled = !directions.toCrew.delays(from, to).empty();
        std::fprintf(stderr,
                     "  at the new cycle, %.0f to %.0f s after it: director_to_crew median %.1f "
                     "ms, crew_to_crew %.1f ms; %s\n",
                     hitchAfterSeconds, hitchAfterSeconds + hitchBeforeSeconds, level,
                     median(directions.crewToCrew, from, to),
                     backLine(backAfter(directions.toCrew, over, level), "that", settled).c_str());
    }
    printPace("after it", readingAt(readings, over).pace,
              readingAt(readings, over + hitchAfterSeconds).pace);
}

// The delay before and after each hitch: clicks both ways without a pause for the hitches, on
// PipeWire, whose graph cycle can be changed while it runs.
void BM_DelayAroundHitches(benchmark::State& state) {
    const bench::CrewStreams streams = streamsOf(state);
    for (auto _ : state) {
        // The pauses are as short as lets a click's tail die away, and still vary (see
        // `bench::ClickPauses`): each hitch is seen by as many clicks as can be had.
        Setup setup(PulseDaemon::Kind::pipewire, 0.05, 0.15);
        if (!started(setup, streams, state)) return;
        const std::vector<Hitch> events = hitches();
        std::vector<HitchTimes> times;
        Directions directions;
        // Read every 50 ms, whatever the clicks wait for.
        std::vector<Reading> readings;
        QTimer reading;
        reading.setInterval(50);
        QObject::connect(&reading, &QTimer::timeout, [&] { readings.push_back(read(setup)); });
        reading.start();
        double nextAt = hitchSettleSeconds + hitchBeforeSeconds;
        while (true) {
            const double now = setup.sinceJoined();
            readings.push_back(read(setup));
            if (times.size() < events.size() && now >= nextAt) {
                const Hitch& event = events[times.size()];
                if (!event.happen(setup)) {
                    const std::string error = "no " + event.name;
                    state.SkipWithError(error.c_str());
                    return;
                }
                times.push_back({now, now + event.heldSeconds});
                nextAt = times.back().over + hitchAfterSeconds + hitchBeforeSeconds;
                if (event.heldSeconds > 0) {
                    directions.clickToCrew(setup, event.heldSeconds + heldClickSeconds);
                    continue;
                }
            }
            if (times.size() == events.size() && now >= times.back().over + hitchAfterSeconds)
                break;
            directions.clickEachWay(setup);
        }

        std::fprintf(stderr, "PipeWire, crew streams %u/%u ms clocked by the %s\n",
                     streams.captureMs, streams.playbackMs, clockName(streams));
        for (std::size_t i = 0; i < events.size(); ++i) {
            printHitch(events, times, i, directions, readings);
        }
        std::fprintf(stderr, "\n");
        directions.print();
    }
}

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

// Breaks heard in a steady tone, from its 5-ms levels: runs of at least two blocks below -45 dBFS
// or 10 dB under the median.
std::size_t breaks(const std::vector<float>& levels) {
    if (levels.size() < 200) return 0;
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const float dip = sorted[sorted.size() / 2] * std::pow(10.0f, -10.0f / 20);
    const float gap = std::pow(10.0f, -45.0f / 20);
    std::size_t count = 0;
    std::size_t run = 0;
    for (float level : levels) {
        run = level < gap || level < dip ? run + 1 : 0;
        if (run == 2) ++count;
    }
    return count;
}

// Holds the media server as a stalling network holds everything it carries.
struct ServerStalls {
    int stallMs = 0;
    int everyMs = 0;
    bool random = false;
};

class StallingServer {
  public:
    StallingServer(pid_t server, ServerStalls stalls)
        : server_(server), stalls_(stalls), thread_([this] { run(); }) {}
    ~StallingServer() {
        running_ = false;
        thread_.join();
        ::kill(server_, SIGCONT);
    }
    int stalls() const { return count_.load(); }

  private:
    void run() {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> spacing(stalls_.everyMs / 2, stalls_.everyMs * 3 / 2);
        while (running_.load()) {
            const int every = stalls_.random ? spacing(random) : stalls_.everyMs;
            sleepMs(every - stalls_.stallMs);
            if (!running_.load()) return;
            ::kill(server_, SIGSTOP);
            sleepMs(stalls_.stallMs);
            ::kill(server_, SIGCONT);
            count_.fetch_add(1);
        }
    }
    void sleepMs(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (running_.load() && Clock::now() < until)
            std::this_thread::sleep_until(std::min(until, Clock::now() + std::chrono::milliseconds(50)));
    }

    pid_t server_;
    ServerStalls stalls_;
    std::atomic<bool> running_{true};
    std::atomic<int> count_{0};
    std::thread thread_;
};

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

void BM_SteadyTalk(benchmark::State& state, double seconds, std::optional<ServerStalls> stalls_,
                   PulseDaemon::Kind soundServer) {
    const bench::CrewStreams streams = streamsOf(state);
    for (auto _ : state) {
        Setup setup(soundServer, 0.15, 0.35);
        if (!started(setup, streams, state)) return;
        setup.toCrew().player.tone(660);
        setup.fromCrew().player.tone(880);
        std::optional<StallingServer> stalling;
        if (stalls_) {
            stalling.emplace(setup.mediaServer(), *stalls_);
            // The first stalls are the warm-up: the buffers find what rides them.
            waitFor([] { return false; }, 10.0 + stalls_->everyMs / 1000.0);
        }
        // What goes into the microphones is heard too: a gap there is the bench's own.
        Listener directorMicHeard(setup.server(), bench::directorMic);
        Listener crewMicHeard(setup.server(), bench::crewMic);
        // The tones reach the far ends and every queue settles before anything counts.
        waitFor([] { return false; }, 3);
        const auto directorBefore = setup.director().snapshot().stats;
        const auto crewBefore = setup.crew().snapshot().stats;
        const auto countsBefore = setup.crewCounts();
        setup.toCrew().listener().takeLevels();
        setup.fromCrew().listener().takeLevels();
        setup.toCrew().listener().keepLevels(true);
        setup.fromCrew().listener().keepLevels(true);
        directorMicHeard.keepLevels(true);
        crewMicHeard.keepLevels(true);
        std::optional<StallWatch> stalls(std::in_place);
        waitFor([] { return false; }, seconds);
        const std::uint64_t machineStalls = stalls->stalls();
        stalls.reset();
        const auto heardByCrew = setup.toCrew().listener().takeLevels();
        const auto heardByDirector = setup.fromCrew().listener().takeLevels();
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
        state.counters["director_heard_breaks"] = static_cast<double>(breaks(heardByDirector));
        state.counters["crew_heard_breaks"] = static_cast<double>(breaks(heardByCrew));
        if (stalling) state.counters["server_stalls"] = stalling->stalls();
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
    double overTimeSeconds = 0;
    bool aroundHitches = false;
    std::optional<ServerStalls> stalls;
    PulseDaemon::Kind soundServer = PulseDaemon::Kind::bare;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        constexpr const char* soakFlag = "--soak_seconds=";
        constexpr const char* overTimeFlag = "--over_time_seconds=";
        if (std::strncmp(argv[i], soakFlag, std::strlen(soakFlag)) == 0) {
            soakSeconds = std::atof(argv[i] + std::strlen(soakFlag));
        } else if (std::strncmp(argv[i], overTimeFlag, std::strlen(overTimeFlag)) == 0) {
            overTimeSeconds = std::atof(argv[i] + std::strlen(overTimeFlag));
        } else if (std::strcmp(argv[i], "--hitches") == 0) {
            aroundHitches = true;
        } else if (std::strcmp(argv[i], "--pipewire") == 0) {
            soundServer = PulseDaemon::Kind::pipewire;
        } else if (std::strncmp(argv[i], "--server_stalls=", 16) == 0) {
            ServerStalls s;
            char kind[16] = {};
            if (std::sscanf(argv[i] + 16, "%d,%d,%15s", &s.stallMs, &s.everyMs, kind) < 2 ||
                s.stallMs <= 0 || s.everyMs <= s.stallMs) {
                std::fprintf(stderr, "--server_stalls=S,P[,random] with 0 < S < P (ms)\n");
                return 2;
            }
            s.random = std::strcmp(kind, "random") == 0;
            stalls = s;
        } else {
            rest.push_back(argv[i]);
        }
    }
    // Only the soak, the delay over time or the delay around hitches runs when it is asked for.
    static std::string filter;
    const auto runOnly = [&](const char* name,
                             const std::function<void(benchmark::State&)>& measure) {
        benchmark::RegisterBenchmark(name, measure)
            ->ArgNames({"capture_ms", "playback_ms", "output_clocked"})
            ->Args({10, 20, 1})
            ->Args({10, 20, 0})
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        filter = std::string("--benchmark_filter=") + name;
        rest.push_back(filter.data());
    };
    if (soakSeconds > 0) {
        runOnly("BM_SteadyTalk",
                [=](benchmark::State& state) {
                    BM_SteadyTalk(state, soakSeconds, stalls, soundServer);
                });
    } else if (overTimeSeconds > 0) {
        runOnly("BM_DelayOverTime",
                [=](benchmark::State& state) {
                    BM_DelayOverTime(state, overTimeSeconds, soundServer);
                });
    } else if (aroundHitches) {
        runOnly("BM_DelayAroundHitches", BM_DelayAroundHitches);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

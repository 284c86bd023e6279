// Whether clicks arrive whole: a 1 ms click played into a station's microphone is recorded again
// at the far ends, and each heard click is compared with the one sent. Three ways on one private
// sound server: crew to director (the director station's own ear: `DirectorStation` with
// `PulseEchoCancellingDuplex`), crew to crew (a second crew station hears the same click, the
// yardstick) and director to crew. The crew stations are bench/crew_station.
//
// For each heard click: its correlation with the click sent (the largest normalised
// cross-correlation over all lags; 1 is the same shape) and its energy against the click sent.
// The voice codec alone leaves a correlation of 0.77 to 0.83 (crew to crew), so a click counts as
// whole at 0.75 or more with at least a fifth of the energy sent (the director's automatic gain
// may turn a click at nine tenths of full scale down): a click with part of it left out,
// repeated or smeared falls below.
//
// The director and the other crew station decode the same packets, so beside the click sent the
// director's click is also held against the other crew station's: any difference between the
// two is made on the way from the director's engine to its ear ("like crew": a correlation of at
// least 0.95 with it).
//
// Reported per way: clicks heard, clicks whole, and the median and 10th percentile of the
// correlation over all runs. `--runs=N` and `--clicks=N` set the number of fresh starts (3) and
// clicks per start (20); `--dump=FILE` writes every heard click, one line per click: the way,
// then its samples.

#include <benchmark/benchmark.h>
#include <pulse/simple.h>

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
#include <random>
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
constexpr std::size_t block = 240;
constexpr std::size_t clickFrames = 48;
constexpr float clickLevel = 0.9f;
constexpr float heardLevel = 0.2f;
// What is kept of a heard click: from 2 ms before its first loud sample, 10 ms in all.
constexpr std::size_t before = 96;
constexpr std::size_t kept = 480;
constexpr const char* directorMic = "talvane_bench_director_mic";
constexpr const char* crewMic = "talvane_bench_crew_mic";
constexpr const char* crewSpeaker = "talvane_bench_crew_speaker";
constexpr const char* otherCrewMic = "talvane_bench_other_crew_mic";
constexpr const char* otherCrewSpeaker = "talvane_bench_other_crew_speaker";

int runs = 3;
int clicksPerRun = 20;

double nowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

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
    attr.tlength = 20 * block * sizeof(float);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 2 * block * sizeof(float);
    int error = 0;
    return pa_simple_new(server.c_str(), "talvane-bench", direction, device.c_str(), "measure",
                         &format, nullptr, &attr, &error);
}

// Plays silence into one sink without a break, and a click on request.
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
    void click() { clickWanted_ = true; }

  private:
    void run() {
        std::vector<float> samples(block);
        int error = 0;
        while (running_.load()) {
            std::fill(samples.begin(), samples.end(), 0.0f);
            if (clickWanted_.exchange(false)) {
                std::fill(samples.begin(), samples.begin() + clickFrames, clickLevel);
            }
            if (pa_simple_write(stream_, samples.data(), samples.size() * sizeof(float), &error) <
                0) {
                return;
            }
        }
    }

    pa_simple* stream_;
    std::atomic<bool> running_{true};
    std::atomic<bool> clickWanted_{false};
    std::thread thread_;
};

// Records one sink's monitor without a break; once armed, keeps the first click it hears.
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
        std::lock_guard guard(lock_);
        heard_.clear();
        found_ = false;
        armed_ = true;
    }
    // The click heard since arming, `kept` frames from `before` frames ahead of it; nothing yet.
    std::optional<std::vector<float>> heard() {
        std::lock_guard guard(lock_);
        if (!found_ || heard_.size() < kept) return std::nullopt;
        return heard_;
    }

  private:
    void run() {
        std::vector<float> samples(block);
        std::vector<float> recent;  // what came before the click
        int error = 0;
        while (running_.load()) {
            if (pa_simple_read(stream_, samples.data(), samples.size() * sizeof(float), &error) <
                0) {
                return;
            }
            std::lock_guard guard(lock_);
            if (!armed_) continue;
            if (found_) {
                for (float s : samples) {
                    if (heard_.size() < kept) heard_.push_back(s);
                }
                continue;
            }
            recent.insert(recent.end(), samples.begin(), samples.end());
            const auto loud = std::find_if(recent.begin(), recent.end(),
                                           [](float s) { return std::abs(s) > heardLevel; });
            if (loud == recent.end()) {
                if (recent.size() > before) recent.erase(recent.begin(), recent.end() - before);
                continue;
            }
            const auto from = loud - std::min<std::ptrdiff_t>(loud - recent.begin(), before);
            heard_.assign(from, recent.end());
            if (heard_.size() > kept) heard_.resize(kept);
            recent.clear();
            found_ = true;
        }
    }

    pa_simple* stream_;
    std::atomic<bool> running_{true};
    std::mutex lock_;
    bool armed_ = false;
    bool found_ = false;
    std::vector<float> heard_;
    std::thread thread_;
};

struct Shape {
    double correlation = 0;
    double energy = 0;  // against the click sent
};

// The heard click against the one sent: a rectangle of `clickFrames` at `clickLevel`.
Shape shapeOf(const std::vector<float>& heard) {
    double heardEnergy = 0;
    for (float s : heard) heardEnergy += static_cast<double>(s) * s;
    const double sentEnergy = static_cast<double>(clickFrames) * clickLevel * clickLevel;
    Shape shape;
    shape.energy = heardEnergy / sentEnergy;
    if (heardEnergy == 0) return shape;
    for (std::size_t lag = 0; lag + clickFrames <= heard.size(); ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < clickFrames; ++i) sum += heard[lag + i] * clickLevel;
        shape.correlation = std::max(shape.correlation, sum / std::sqrt(heardEnergy * sentEnergy));
    }
    return shape;
}

// The largest normalised cross-correlation of two heard clicks over all lags.
double likeness(const std::vector<float>& a, const std::vector<float>& b) {
    double ea = 0, eb = 0;
    for (float s : a) ea += static_cast<double>(s) * s;
    for (float s : b) eb += static_cast<double>(s) * s;
    if (ea == 0 || eb == 0) return 0;
    double best = 0;
    const auto n = static_cast<std::ptrdiff_t>(std::min(a.size(), b.size()));
    for (std::ptrdiff_t lag = -n / 2; lag <= n / 2; ++lag) {
        double sum = 0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const std::ptrdiff_t j = i + lag;
            if (j >= 0 && j < n) sum += static_cast<double>(a[i]) * b[j];
        }
        best = std::max(best, sum / std::sqrt(ea * eb));
    }
    return best;
}

FILE* dump = nullptr;

void dumpClick(const char* way, const std::optional<std::vector<float>>& heard) {
    if (dump == nullptr || !heard) return;
    std::fprintf(dump, "%s", way);
    for (float s : *heard) std::fprintf(dump, " %.5f", s);
    std::fprintf(dump, "\n");
}

bool whole(const Shape& shape) {
    return shape.correlation >= 0.75 && shape.energy >= 0.2;
}

class Setup {
  public:
    bool start(std::string& error) {
        daemon_ = PulseDaemon::start(error);
        if (!daemon_) return false;
        for (const char* sink :
             {directorMic, crewMic, crewSpeaker, otherCrewMic, otherCrewSpeaker}) {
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
        otherCrew_.connect(server_->address(), "Cam", "Crew", std::nullopt, std::nullopt);
        bench::CrewAudioOptions options;
        options.pulseServer = daemon_->server();
        options.source = std::string(crewMic) + ".monitor";
        options.sink = crewSpeaker;
        crewAudio_ = bench::CrewAudio::start(crew_.audioHandle(), options, error);
        options.source = std::string(otherCrewMic) + ".monitor";
        options.sink = otherCrewSpeaker;
        otherCrewAudio_ = bench::CrewAudio::start(otherCrew_.audioHandle(), options, error);
        if (!crewAudio_ || !otherCrewAudio_) return false;

        if (!waitFor(
                [&] {
                    return connected(*directorEngine_) && connected(crew_) &&
                           connected(otherCrew_) && !director_->crewParties().empty();
                },
                30)) {
            error = "stations did not connect";
            return false;
        }
        if (!director_->talk().count("stage")) director_->toggleTalk("stage");
        crew_.setKeys({"stage"}, {"stage"});
        otherCrew_.setKeys({}, {"stage"});

        intoCrew_ = std::make_unique<Player>(daemon_->server(), crewMic);
        intoDirector_ = std::make_unique<Player>(daemon_->server(), directorMic);
        directorHears_ = std::make_unique<Listener>(daemon_->server(), PulseDaemon::sinkName);
        otherCrewHears_ = std::make_unique<Listener>(daemon_->server(), otherCrewSpeaker);
        crewHears_ = std::make_unique<Listener>(daemon_->server(), crewSpeaker);
        if (!intoCrew_->ok() || !intoDirector_->ok() || !directorHears_->ok() ||
            !otherCrewHears_->ok() || !crewHears_->ok()) {
            error = "measuring streams failed";
            return false;
        }
        waitFor([] { return false; }, 1.5);
        return true;
    }

    ~Setup() {
        intoCrew_.reset();
        intoDirector_.reset();
        directorHears_.reset();
        otherCrewHears_.reset();
        crewHears_.reset();
        crewAudio_.reset();
        otherCrewAudio_.reset();
        crew_.disconnect();
        otherCrew_.disconnect();
        if (director_) director_->stop();
    }

    // One click into the crew station's microphone, heard by the director and the other crew:
    // their shapes, and how alike the two are (nothing when either missed it).
    struct FromCrew {
        std::optional<Shape> director;
        std::optional<Shape> otherCrew;
        std::optional<double> alike;
    };
    FromCrew clickFromCrew() {
        directorHears_->arm();
        otherCrewHears_->arm();
        intoCrew_->click();
        const auto director = take(*directorHears_);
        const auto otherCrew = take(*otherCrewHears_);
        dumpClick("crew_to_director", director);
        dumpClick("crew_to_crew", otherCrew);
        FromCrew result;
        if (director) result.director = shapeOf(*director);
        if (otherCrew) result.otherCrew = shapeOf(*otherCrew);
        if (director && otherCrew) result.alike = likeness(*director, *otherCrew);
        return result;
    }
    std::optional<Shape> clickFromDirector() {
        crewHears_->arm();
        intoDirector_->click();
        const auto heard = take(*crewHears_);
        dumpClick("director_to_crew", heard);
        if (!heard) return std::nullopt;
        return shapeOf(*heard);
    }

  private:
    static std::optional<std::vector<float>> take(Listener& listener) {
        std::optional<std::vector<float>> heard;
        waitFor([&] { return (heard = listener.heard()).has_value(); }, 2);
        return heard;
    }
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
    intercom_engine::Engine otherCrew_;
    std::unique_ptr<bench::CrewAudio> crewAudio_;
    std::unique_ptr<bench::CrewAudio> otherCrewAudio_;
    std::unique_ptr<Player> intoCrew_;
    std::unique_ptr<Player> intoDirector_;
    std::unique_ptr<Listener> directorHears_;
    std::unique_ptr<Listener> otherCrewHears_;
    std::unique_ptr<Listener> crewHears_;
};

struct Way {
    int heard = 0;
    int whole = 0;
    std::vector<double> correlations;
    void add(const std::optional<Shape>& shape) {
        if (!shape) return;
        ++heard;
        whole += ::whole(*shape) ? 1 : 0;
        correlations.push_back(shape->correlation);
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Lets a click's tail die away before the next. The pauses vary: clicks into the director's
// microphone at a fixed time after each click in its headset would teach the echo canceller that
// the one is the other's echo, and it would take them out.
void pause(std::mt19937& random) {
    std::uniform_real_distribution<double> seconds(0.25, 0.6);
    const double wait = seconds(random);
    waitFor([] { return false; }, wait);
}

void BM_ClicksWhole(benchmark::State& state) {
    std::mt19937 random(1);
    Way toDirector, toCrew, crewToCrew;
    std::vector<double> alike;
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            Setup setup;
            std::string error;
            if (!setup.start(error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            Way runToDirector, runCrewToCrew, runToCrew;
            std::vector<double> runAlike;
            for (int click = 0; click < clicksPerRun; ++click) {
                const auto fromCrew = setup.clickFromCrew();
                runToDirector.add(fromCrew.director);
                runCrewToCrew.add(fromCrew.otherCrew);
                if (fromCrew.alike) runAlike.push_back(*fromCrew.alike);
                pause(random);
                runToCrew.add(setup.clickFromDirector());
                pause(random);
            }
            const auto likeCrew =
                std::count_if(runAlike.begin(), runAlike.end(), [](double a) { return a >= 0.95; });
            std::fprintf(stderr,
                         "run %d: whole of %d clicks: crew to director %d (median correlation "
                         "%.3f), crew to crew %d (%.3f), director to crew %d (%.3f); the "
                         "director's like crew's: %ld of %zu (median %.3f)\n",
                         run + 1, clicksPerRun, runToDirector.whole,
                         percentile(runToDirector.correlations, 0.5), runCrewToCrew.whole,
                         percentile(runCrewToCrew.correlations, 0.5), runToCrew.whole,
                         percentile(runToCrew.correlations, 0.5), static_cast<long>(likeCrew),
                         runAlike.size(), percentile(runAlike, 0.5));
            alike.insert(alike.end(), runAlike.begin(), runAlike.end());
            for (auto [all, one] :
                 {std::pair{&toDirector, &runToDirector}, std::pair{&crewToCrew, &runCrewToCrew},
                  std::pair{&toCrew, &runToCrew}}) {
                all->heard += one->heard;
                all->whole += one->whole;
                all->correlations.insert(all->correlations.end(), one->correlations.begin(),
                                         one->correlations.end());
            }
        }
    }
    const auto report = [&](const std::string& name, const Way& way) {
        state.counters[name + "_heard"] = way.heard;
        state.counters[name + "_whole"] = way.whole;
        state.counters[name + "_correlation_median"] = percentile(way.correlations, 0.5);
        state.counters[name + "_correlation_p10"] = percentile(way.correlations, 0.1);
    };
    report("crew_to_director", toDirector);
    report("crew_to_crew", crewToCrew);
    report("director_to_crew", toCrew);
    state.counters["clicks"] = runs * clicksPerRun;
    state.counters["director_like_crew"] = static_cast<double>(
        std::count_if(alike.begin(), alike.end(), [](double a) { return a >= 0.95; }));
    state.counters["director_like_crew_median"] = percentile(alike, 0.5);
    state.counters["director_like_crew_p10"] = percentile(alike, 0.1);
}
BENCHMARK(BM_ClicksWhole)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            dump = std::fopen(argv[i] + 7, "w");
        } else if (std::strncmp(argv[i], "--clicks=", 9) == 0) {
            clicksPerRun = std::max(1, std::atoi(argv[i] + 9));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (dump != nullptr) std::fclose(dump);
    return 0;
}

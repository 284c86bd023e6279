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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse_daemon.hpp"
#include "click_measure.hpp"

namespace {

using bench::measureBlock;
using bench::percentile;
using bench::waitFor;
using talvane::testing::PulseDaemon;

constexpr std::size_t clickFrames = 48;
constexpr float clickLevel = 0.9f;
constexpr float heardLevel = 0.2f;
// What is kept of a heard click: from 2 ms before its first loud sample, 10 ms in all.
constexpr std::size_t before = 96;
constexpr std::size_t kept = 480;

int runs = 3;
int clicksPerRun = 20;

// Plays silence into one sink without a break, and a click on request.
class Player {
  public:
    Player(const std::string& server, const std::string& sink)
        : stream_(server, PA_STREAM_PLAYBACK, sink, [this] { run(); }) {}
    bool ok() const { return stream_.ok(); }
    void click() { clickWanted_ = true; }

  private:
    void run() {
        std::vector<float> samples(measureBlock);
        int error = 0;
        while (stream_.running()) {
            std::fill(samples.begin(), samples.end(), 0.0f);
            if (clickWanted_.exchange(false)) {
                std::fill(samples.begin(), samples.begin() + clickFrames, clickLevel);
            }
            if (pa_simple_write(stream_.get(), samples.data(), samples.size() * sizeof(float),
                                &error) < 0) {
                return;
            }
        }
    }

    std::atomic<bool> clickWanted_{false};
    bench::MeasuringStream stream_;
};

// Records one sink's monitor without a break; once armed, keeps the first click it hears.
class Listener {
  public:
    Listener(const std::string& server, const std::string& sink)
        : stream_(server, PA_STREAM_RECORD, sink + ".monitor", [this] { run(); }) {}
    bool ok() const { return stream_.ok(); }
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
        std::vector<float> samples(measureBlock);
        std::vector<float> recent;  // what came before the click
        int error = 0;
        while (stream_.running()) {
            if (pa_simple_read(stream_.get(), samples.data(), samples.size() * sizeof(float),
                               &error) < 0) {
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

    std::mutex lock_;
    bool armed_ = false;
    bool found_ = false;
    std::vector<float> heard_;
    bench::MeasuringStream stream_;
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
        if (!rig_.start({}, error)) return false;
        const std::string server = rig_.server();
        intoCrew_ = std::make_unique<Player>(server, bench::crewMic);
        intoDirector_ = std::make_unique<Player>(server, bench::directorMic);
        directorHears_ = std::make_unique<Listener>(server, PulseDaemon::sinkName);
        otherCrewHears_ = std::make_unique<Listener>(server, bench::secondCrewSpeaker);
        crewHears_ = std::make_unique<Listener>(server, bench::crewSpeaker);
        if (!intoCrew_->ok() || !intoDirector_->ok() || !directorHears_->ok() ||
            !otherCrewHears_->ok() || !crewHears_->ok()) {
            error = "measuring streams failed";
            return false;
        }
        waitFor([] { return false; }, 1.5);
        return true;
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

    // First, so that it goes last: the measuring streams end before the stations.
    bench::StationRig rig_;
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

void BM_ClicksWhole(benchmark::State& state) {
    bench::ClickPauses pauses(0.25, 0.6);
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
                pauses.pause();
                runToCrew.add(setup.clickFromDirector());
                pauses.pause();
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

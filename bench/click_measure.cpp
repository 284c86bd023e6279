/*
 * Builds the rig the click benchmarks measure on and gives them their clock, waits, percentiles
 * and measuring streams. StationRig::start goes from the ground up: sound server, sinks and
 * sources, media server, director station, crew stations, then a wait until all are connected
 * before the talk keys are set. The first step that fails leaves its reason in `error` and returns
 * false. The waits run the Qt events of the calling thread.
 */
#include "click_measure.hpp"

#include <sched.h>

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <variant>

#include "audio/pulse_duplex_backend.hpp"
#include "audio/pulse_echo_cancelling_duplex.hpp"
#include "engine_bindings/station_engine.hpp"

namespace bench {

namespace {

bool connected(intercom_engine::Engine& engine) {
    return std::holds_alternative<intercom_engine::ConnectionStatus::connected>(
        engine.snapshot().status.value);
}

// Null when the stream cannot be opened; the error code is dropped, and MeasuringStream::ok()
// passes the failure on.
pa_simple* openMeasuring(const std::string& server, pa_stream_direction_t direction,
                         const std::string& device) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, measureRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 20 blocks of 240 frames are 4800 frames, 100 ms at 48000 Hz, kept ahead when playing;
    // recording takes fragments of 480 frames, 10 ms. A field set to -1 leaves the choice to the
    // sound server.
    attr.tlength = 20 * measureBlock * sizeof(float);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 2 * measureBlock * sizeof(float);
    int error = 0;
    return pa_simple_new(server.c_str(), "talvane-bench", direction, device.c_str(), "measure",
                         &format, nullptr, &attr, &error);
}

// PipeWire's pulse server among the processes of the group `group`: it serves its clients from
// its main thread, of ordinary priority, as PulseAudio does (the graph's own threads are raised
// by PipeWire itself).
std::optional<pid_t> pulseServerIn(pid_t group) {
    namespace fs = std::filesystem;
    // Given an error code, the iterator does not throw when /proc cannot be opened: the loop is
    // then empty and the answer is nullopt.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        // "pid (name) state parent group ...": the name may hold spaces, not a ')'.
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        // A process may end between the listing and this read; it is passed over.
        if (!std::getline(file, stat)) continue;
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        pid_t itsGroup = 0;
        // From "12 (a b) S 1 12" the text after the last ")" gives state S, parent 1 and group 12.
        rest >> state >> parent >> itsGroup;
        // Linux cuts the name in stat to 15 characters; this one has 14 and so can be compared
        // whole.
        if (itsGroup == group && stat.substr(open + 1, close - open - 1) == "pipewire-pulse") {
            return static_cast<pid_t>(std::stol(pid));
        }
    }
    return std::nullopt;
}

}  // namespace

// The director's headset as the application makes it, kept within reach: a benchmark reads how
// its microphone went into the audio cycles, which the station itself sees only as breaks.
class StationRig::DirectorHeadset final : public talvane::DuplexAudio {
  public:
    explicit DirectorHeadset(const std::string& server)
        : audio_(talvane::makePulseDuplexBackend(server)) {}
    // Turns the audio's own failure into the type the DuplexAudio interface returns, with the
    // description as its text; nullopt means it started.
    std::optional<talvane::AudioStartFailure> start(std::uint64_t handle) override {
        if (auto failure = audio_.start(handle)) {
            return talvane::AudioStartFailure{failure->noHeadset, failure->description()};
        }
        return std::nullopt;
    }
    void stop() override { audio_.stop(); }
    bool isStereo() const override { return audio_.isStereo(); }
    bool failed() const override { return audio_.failed(); }
    talvane::MicrophoneBreaks microphoneBreaks() const override {
        const talvane::MicrophonePace pace = audio_.microphonePace();
        // The station gets just these two numbers; pace() below hands the benchmark the whole
        // record.
        return {pace.brokenUp, pace.heldUp};
    }
    talvane::MicrophonePace pace() const { return audio_.microphonePace(); }

  private:
    talvane::PulseEchoCancellingDuplex audio_;
};

double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The condition is tested before the clock, so it gets at least one try even with zero seconds.
// Events run between tries, and a slow handler can stretch the wait past its end.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    const double end = nowMs() + seconds * 1000;
    while (!condition()) {
        if (nowMs() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes its own copy, as sorting would otherwise reorder the caller's samples.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest index without interpolating: for four values and p = 0.5, 0.5 * 3 +
    // 0.5 = 2 picks the third. The min below keeps a p above 1 at the largest value.
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

ClickPauses::ClickPauses(double shortestSeconds, double longestSeconds)
    : seconds_(shortestSeconds, longestSeconds) {}

void ClickPauses::pause() {
    // The condition never holds, so waitFor runs its full time and its false says nothing.
    waitFor([] { return false; }, seconds_(random_));
}

MeasuringStream::MeasuringStream(const std::string& server, pa_stream_direction_t direction,
                                 const std::string& device, std::function<void()> loop)
    : stream_(openMeasuring(server, direction, device)) {
    // Started in the body, when stream_ and running_ are already set. Without a stream no thread
    // starts and `loop` never runs.
    if (stream_ != nullptr) thread_ = std::thread(std::move(loop));
}

MeasuringStream::~MeasuringStream() {
    // The order matters: the flag lets the loop end, the join waits until it has, and only then is
    // the stream freed, which the loop may be using until its last turn.
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
}

bool StationRig::start(const StationRigOptions& options, std::string& error) {
    using talvane::testing::PulseDaemon;
    daemon_ = PulseDaemon::start(error, options.soundServer);
    if (!daemon_) return false;
    // Raised only if the bench itself already runs under a scheduling policy other than the
    // ordinary one; otherwise the option has no effect.
    if (options.realTimeServer && sched_getscheduler(0) != SCHED_OTHER) {
        sched_param priority{};
        priority.sched_priority = 1;
        const pid_t serving = PulseDaemon::isPipeWire(options.soundServer)
                                  ? pulseServerIn(daemon_->pid()).value_or(-1)
                                  : daemon_->pid();
        // No pulse server found gives -1 and is skipped. A refused raise is ignored too: the rig
        // then starts with the server at its old priority.
        if (serving > 0) (void)sched_setscheduler(serving, SCHED_RR, &priority);
    }
    std::vector<std::string> sinks{directorMic, crewMic, crewSpeaker, secondCrewMic,
                                   secondCrewSpeaker};
    sinks.insert(sinks.end(), options.sinks.begin(), options.sinks.end());
    for (const auto& sink : sinks) {
        if (!daemon_->loadModule("module-null-sink", "rate=48000 channels=1 sink_name=" + sink)) {
            error = "no sink " + sink;
            return false;
        }
    }
    // The crew stations record sources made as the director's microphone is: the stage adds a
    // few ms on PulseAudio, which the reference must pay too.
    for (const char* mic : {crewMic, secondCrewMic}) {
        if (!daemon_->sourceFrom(mic, std::string(mic) + "_voice")) {
            error = std::string("no source for ") + mic;
            return false;
        }
    }
    // The defaults are set before the director station is made, since that station uses the
    // default source and sink rather than names given to it.
    if (!daemon_->microphoneFrom(directorMic, std::string(directorMic) + "_voice") ||
        !daemon_->setDefaultSink(PulseDaemon::sinkName)) {
        error = "no default devices";
        return false;
    }
    server_ = std::make_unique<stand_in::test::ServerProcess>();

    // The neighbours that play no part in the station's audio are fakes.
    talvane::DirectorStation::Parts parts = talvane::testing::FakeStationParts(log_).take();
    auto engine = std::make_unique<talvane::IntercomStationEngine>();
    // Taken before ownership moves into `parts` and on to the director station. The object stays
    // at its address, so this pointer and directorHeadset_ are good for as long as director_
    // lives.
    directorEngine_ = &engine->engine();
    parts.engine = std::move(engine);
    auto headset = std::make_unique<DirectorHeadset>(daemon_->server());
    directorHeadset_ = headset.get();
    parts.audio = std::move(headset);
    parts.timers = std::make_unique<talvane::QtTimerFactory>();
    parts.clock = std::make_unique<talvane::SteadyMonotonicClock>();
    director_ = std::make_unique<talvane::DirectorStation>(defaults_, std::move(parts));
    director_->start(QString::fromStdString(server_->address()));
    // start() returns nothing used here; a failure shows in error().
    if (director_->error()) {
        error = director_->error()->toStdString();
        return false;
    }
    // The word the application gives once it has checked that its server holds the port.
    talvane::HeldJoins holds;
    director_->addHeldJoins(holds);
    holds.allow();

    crew_.connect(server_->address(), "Ben", "Crew", std::nullopt, std::nullopt);
    CrewAudioOptions audio;
    audio.pulseServer = daemon_->server();
    audio.source = std::string(crewMic) + "_voice";
    audio.sink = crewSpeaker;
    audio.streams = options.streams;
    crewAudio_ = CrewAudio::start(crew_.audioHandle(), audio, error);
    if (!crewAudio_) return false;
    secondCrew_.connect(server_->address(), "Ann", "Crew", std::nullopt, std::nullopt);
    // The options are reused: only source and sink change, so both crew stations share the sound
    // server and the stream settings.
    audio.source = std::string(secondCrewMic) + "_voice";
    audio.sink = secondCrewSpeaker;
    secondCrewAudio_ = CrewAudio::start(secondCrew_.audioHandle(), audio, error);
    if (!secondCrewAudio_) return false;

    // Being connected is not enough: the director must also have a crew party listed before its
    // talk is switched below. All of it has 30 seconds.
    if (!waitFor(
            [&] {
                return connected(*directorEngine_) && connected(crew_) && connected(secondCrew_) &&
                       !director_->crewParties().empty();
            },
            30)) {
        error = "stations did not connect";
        return false;
    }
    // Looked up first, because toggling a talk that is already on would switch it off.
    if (!director_->talk().count("stage")) director_->toggleTalk("stage");
    // The first list is what a station talks to, the second what it hears; the second crew station
    // gets an empty talk list.
    crew_.setKeys({"stage"}, {"stage"});
    secondCrew_.setKeys({}, {"stage"});
    // Set last, so sinceJoined() counts from the moment the keys were given.
    joinedAt_ = nowMs();
    return true;
}

// All defaults until start() has made the headset.
talvane::MicrophonePace StationRig::directorPace() const {
    return directorHeadset_ != nullptr ? directorHeadset_->pace() : talvane::MicrophonePace{};
}

// The crew audio goes first because it was started on the handles of the engines disconnected
// next. director_ may be null if start() failed early. The members then go in reverse order of
// declaration, so the media server and, last, the sound server outlive the stations that use them.
StationRig::~StationRig() {
    crewAudio_.reset();
    secondCrewAudio_.reset();
    crew_.disconnect();
    secondCrew_.disconnect();
    if (director_) director_->stop();
}

}  // namespace bench

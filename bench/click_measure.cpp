#include "click_measure.hpp"

#include <sched.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "engine_bindings/station_engine.hpp"

namespace bench {

namespace {

bool connected(intercom_engine::Engine& engine) {
    return std::holds_alternative<intercom_engine::ConnectionStatus::connected>(
        engine.snapshot().status.value);
}

pa_simple* openMeasuring(const std::string& server, pa_stream_direction_t direction,
                         const std::string& device) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, measureRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 20 * measureBlock * sizeof(float);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 2 * measureBlock * sizeof(float);
    int error = 0;
    return pa_simple_new(server.c_str(), "talvane-bench", direction, device.c_str(), "measure",
                         &format, nullptr, &attr, &error);
}

}  // namespace

double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

ClickPauses::ClickPauses(double shortestSeconds, double longestSeconds)
    : seconds_(shortestSeconds, longestSeconds) {}

void ClickPauses::pause() {
    waitFor([] { return false; }, seconds_(random_));
}

MeasuringStream::MeasuringStream(const std::string& server, pa_stream_direction_t direction,
                                 const std::string& device, std::function<void()> loop)
    : stream_(openMeasuring(server, direction, device)) {
    if (stream_ != nullptr) thread_ = std::thread(std::move(loop));
}

MeasuringStream::~MeasuringStream() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
}

bool StationRig::start(const StationRigOptions& options, std::string& error) {
    using talvane::testing::PulseDaemon;
    daemon_ = PulseDaemon::start(error);
    if (!daemon_) return false;
    if (options.realTimeServer && sched_getscheduler(0) != SCHED_OTHER) {
        sched_param priority{};
        priority.sched_priority = 1;
        (void)sched_setscheduler(daemon_->pid(), SCHED_RR, &priority);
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
    if (!daemon_->microphoneFrom(directorMic, std::string(directorMic) + "_voice") ||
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
    // The word the application gives once it has checked that its server holds the port.
    talvane::HeldJoins holds;
    director_->addHeldJoins(holds);
    holds.allow();

    crew_.connect(server_->address(), "Ben", "Crew", std::nullopt, std::nullopt);
    CrewAudioOptions audio;
    audio.pulseServer = daemon_->server();
    audio.source = std::string(crewMic) + ".monitor";
    audio.sink = crewSpeaker;
    audio.streams = options.streams;
    crewAudio_ = CrewAudio::start(crew_.audioHandle(), audio, error);
    if (!crewAudio_) return false;
    secondCrew_.connect(server_->address(), "Ann", "Crew", std::nullopt, std::nullopt);
    audio.source = std::string(secondCrewMic) + ".monitor";
    audio.sink = secondCrewSpeaker;
    secondCrewAudio_ = CrewAudio::start(secondCrew_.audioHandle(), audio, error);
    if (!secondCrewAudio_) return false;

    if (!waitFor(
            [&] {
                return connected(*directorEngine_) && connected(crew_) && connected(secondCrew_) &&
                       !director_->crewParties().empty();
            },
            30)) {
        error = "stations did not connect";
        return false;
    }
    if (!director_->talk().count("stage")) director_->toggleTalk("stage");
    crew_.setKeys({"stage"}, {"stage"});
    secondCrew_.setKeys({}, {"stage"});
    joinedAt_ = nowMs();
    return true;
}

StationRig::~StationRig() {
    crewAudio_.reset();
    secondCrewAudio_.reset();
    crew_.disconnect();
    secondCrew_.disconnect();
    if (director_) director_->stop();
}

}  // namespace bench

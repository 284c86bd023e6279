#pragma once

// What the benchmarks that click between the director and crew stations share: one private sound
// server with a null sink for each station's microphone and crew speaker, the stand-in media
// server, the application's own director station (`DirectorStation` with
// `PulseEchoCancellingDuplex`) and two crew stations (bench/crew_station) on it, all joined to
// the party "stage"; and the measuring streams that play into those sinks and record their
// monitors from threads of their own.

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_backends.hpp"
#include "audio/pulse_daemon.hpp"
#include "crew_station.hpp"
#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "engine_bindings/engine.hpp"
#include "platform/user_defaults.hpp"
#include "stand_in/server_process.hpp"

namespace bench {

inline constexpr std::uint32_t measureRate = 48000;
// What the measuring threads move at once: 5 ms.
inline constexpr std::size_t measureBlock = 240;

// The sinks the stations use. The director's microphone is the sound server's default source and
// its headset the default sink (`PulseDaemon::sinkName`); the first crew station talks and
// listens, the second only listens.
inline constexpr const char* directorMic = "talvane_bench_director_mic";
inline constexpr const char* crewMic = "talvane_bench_crew_mic";
inline constexpr const char* crewSpeaker = "talvane_bench_crew_speaker";
inline constexpr const char* secondCrewMic = "talvane_bench_second_crew_mic";
inline constexpr const char* secondCrewSpeaker = "talvane_bench_second_crew_speaker";

double nowMs();

// Keeps the main thread's Qt events (the director station's tick) going while waiting.
bool waitFor(const std::function<bool()>& condition, double seconds);

// The value at fraction `p` of the sorted values (0 when there are none).
double percentile(std::vector<double> values, double p);

// The pauses that let a click's tail die away before the next. They vary: at a fixed pace each
// click into the director's microphone comes the same time after a click in its headset, and the
// director's echo canceller, which finds the echo's delay by itself, learns the one as the other's
// echo and takes it out. Varied, only the odd click falls where the canceller looks. Drawn from a
// fixed seed, so every run of a bench pauses alike and runs stay comparable.
class ClickPauses {
  public:
    ClickPauses(double shortestSeconds, double longestSeconds);
    // Waits the next pause out, keeping the main thread's events going.
    void pause();

  private:
    std::mt19937 random_{1};
    std::uniform_real_distribution<double> seconds_;
};

// A mono float stream into a sink or from a monitor, moved without a break by its own thread.
// Roomy buffers: their delay is read back and taken out, and small ones would only make the sound
// server busy and set the pace of the sinks the stations use. A player's 100 ms ride out what
// holds its thread up on a busy machine, so the microphones hear no gaps of the bench's own
// making. `loop` runs on the stream's thread until running() turns false; held as the last member
// of what owns the loop, the stream is made after the rest and its thread ends before the rest
// goes.
class MeasuringStream {
  public:
    MeasuringStream(const std::string& server, pa_stream_direction_t direction,
                    const std::string& device, std::function<void()> loop);
    ~MeasuringStream();
    MeasuringStream(const MeasuringStream&) = delete;
    MeasuringStream& operator=(const MeasuringStream&) = delete;

    bool ok() const { return stream_ != nullptr; }
    pa_simple* get() const { return stream_; }
    bool running() const { return running_.load(); }

  private:
    pa_simple* stream_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

struct StationRigOptions {
    talvane::testing::PulseDaemon::Kind soundServer = talvane::testing::PulseDaemon::Kind::bare;
    CrewStreams streams;             // both crew stations'
    std::vector<std::string> sinks;  // further null sinks for the bench's own use
    // When the bench runs in real time: the sound server serves its clients from a thread of
    // ordinary priority, which on a busy machine would measure the machine's load; it is raised.
    bool realTimeServer = false;
};

// Everything started afresh; stopped, in the right order, when this goes.
class StationRig {
  public:
    bool start(const StationRigOptions& options, std::string& error);
    ~StationRig();

    std::string server() const { return daemon_->server(); }
    talvane::testing::PulseDaemon& daemon() { return *daemon_; }
    // Seconds since the crew stations joined and took their keys.
    double sinceJoined() const { return (nowMs() - joinedAt_) / 1000; }
    intercom_engine::Engine& director() { return *directorEngine_; }
    intercom_engine::Engine& crew() { return crew_; }
    intercom_engine::Engine& secondCrew() { return secondCrew_; }
    CrewAudioCounts crewCounts() const { return crewAudio_->counts(); }
    // The stand-in media server's process, to hold it as a network stall would.
    pid_t mediaServer() const { return server_->pid(); }
    // How the director's microphone went into its audio cycles since its audio started.
    talvane::MicrophonePace directorPace() const;

  private:
    class DirectorHeadset;

    std::unique_ptr<talvane::testing::PulseDaemon> daemon_;
    std::unique_ptr<stand_in::test::ServerProcess> server_;
    talvane::UserDefaults defaults_;
    talvane::testing::CallLog log_;
    intercom_engine::Engine* directorEngine_ = nullptr;
    DirectorHeadset* directorHeadset_ = nullptr;  // the director station's own
    std::unique_ptr<talvane::DirectorStation> director_;
    intercom_engine::Engine crew_;
    std::unique_ptr<CrewAudio> crewAudio_;
    intercom_engine::Engine secondCrew_;
    std::unique_ptr<CrewAudio> secondCrewAudio_;
    double joinedAt_ = 0;
};

}  // namespace bench

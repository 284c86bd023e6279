#pragma once

// One program feed at run time: captures its input, joins the server as a feed station once per
// start, and reports what the operator sees. A 0.1 s tick follows the engine's connection, keeps
// the level meter, notices an input that went silent and retries the capture every 2 s.
// Everything here runs on the main thread.

#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_input.hpp"
#include "feeds/feed_config.hpp"
#include "engine_bindings/station_engine.hpp"
#include "platform/audio_watchdog.hpp"
#include "platform/ticking.hpp"

namespace talvane {

// The capture of one feed and the engine it feeds; a scripted one in tests.
class FeedCaptureApi {
  public:
    virtual ~FeedCaptureApi() = default;
    // On failure the sentence for the operator; nothing is left running.
    virtual std::optional<QString> start(const AudioInput& device, std::int64_t left,
                                         std::optional<std::int64_t> right) = 0;
    virtual void stop() = 0;
    // A stream exists: audio is being captured.
    virtual bool isCapturing() const = 0;
    // Nanoseconds of the capture's monotonic clock: the last block delivered (a start counts as
    // one), and now.
    virtual std::uint64_t lastRender() const = 0;
    virtual std::uint64_t clockNanoseconds() const = 0;
    virtual StationEngine& engine() = 0;
};

// The computer's audio inputs, asked afresh on every call.
class AudioInputDirectory {
  public:
    virtual ~AudioInputDirectory() = default;
    virtual std::vector<AudioInput> all() = 0;
    virtual std::optional<AudioInput> find(const QString& uid) = 0;
};

struct FeedTimings {
    std::chrono::milliseconds tick{100};
    // No capture attempt comes sooner than this after the previous one.
    std::chrono::milliseconds retry{2000};
    // An input silent for longer than this is taken as gone.
    std::chrono::milliseconds silence{1500};
};

// What every runner of a store shares.
struct FeedEnvironment {
    std::function<std::unique_ptr<FeedCaptureApi>()> makeCapture;
    std::shared_ptr<AudioInputDirectory> inputs;
    std::shared_ptr<TimerFactory> timers;
    std::shared_ptr<MonotonicClock> clock;
    FeedTimings timings;

    // Captures through the sound server at `soundServer` (empty: the user's default one), its
    // inputs, Qt timers and the steady clock.
    static FeedEnvironment system(const std::string& soundServer = {});
};

class FeedRunner : public QObject {
    Q_OBJECT
  public:
    struct State {
        struct problem {
            QString message;
            bool operator==(const problem&) const = default;
        };
        struct off {
            bool operator==(const off&) const = default;
        };
        struct connecting {
            bool operator==(const connecting&) const = default;
        };
        struct live {
            bool operator==(const live&) const = default;
        };
        std::variant<problem, off, connecting, live> value{off{}};
        bool operator==(const State&) const = default;
    };

    // The meter falls by this factor per tick unless new peaks hold it up.
    static constexpr float levelDecay = 0.8f;

    FeedRunner(const FeedConfig& config, const FeedEnvironment& environment,
               QObject* parent = nullptr);
    // Stops the tick; the capture's own teardown stops its audio before its engine goes.
    ~FeedRunner() override;

    // Stops, records the server and, when the feed is enabled, ticks and makes a first attempt.
    void start(const QString& server);
    // Stops capturing and disconnects; `server` and `retryAt` stay.
    void stop();
    // A running feed whose engine gave up its connection joins its server again, held like a
    // start; the capture goes on. One still joined, or joining again by itself, is left alone.
    void rejoin();

    const FeedConfig& config() const { return config_; }
    // Takes effect from the next attempt, message or tick; does not restart the runner.
    void setConfig(const FeedConfig& config);
    const State& state() const { return state_; }
    float level() const { return level_; }
    FeedCaptureApi& capture() { return *capture_; }
    const RepeatingTimer* timer() const { return timer_.get(); }
    const std::optional<QString>& server() const { return server_; }
    bool engineConnected() const { return engineConnected_; }
    MonotonicTime retryAt() const { return watchdog_.retryAt(); }
    const QUuid& configID() const { return configID_; }
    QString subtitle() const { return feedSubtitle(config_); }

  signals:
    void configChanged();
    void stateChanged();
    void levelChanged();
    void timerChanged();
    void serverChanged();
    void engineConnectedChanged();
    void retryAtChanged();

  private:
    void startCapture();
    void tick();
    void assignState(State state);
    void assignLevel(float level);
    void assignServer(std::optional<QString> server);
    void assignEngineConnected(bool connected);
    // Runs a watchdog step and tells observers when it moved the retry time.
    AudioWatchdog::Step watch(bool capturing, bool silent);

    FeedConfig config_;
    State state_;
    float level_ = 0;
    std::unique_ptr<FeedCaptureApi> capture_;
    std::unique_ptr<RepeatingTimer> timer_;
    std::optional<QString> server_;
    bool engineConnected_ = false;
    QUuid configID_;
    std::shared_ptr<AudioInputDirectory> inputs_;
    std::shared_ptr<TimerFactory> timers_;
    std::shared_ptr<MonotonicClock> clock_;
    FeedTimings timings_;
    AudioWatchdog watchdog_;
};

// The operator's sentence for a state that maps from the engine's connection.
FeedRunner::State feedStateFor(const intercom_engine::ConnectionStatus& status);

}  // namespace talvane

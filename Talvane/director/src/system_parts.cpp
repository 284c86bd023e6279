// The real neighbours of the director station and the feeds: the engine library, the sound
// server, espeak-ng, the desktop's notifications and Qt's timers.

#include "director/announcer.hpp"
#include "director/announcer_voice.hpp"
#include "director/director_station.hpp"
#include "director/feed_capture.hpp"
#include "director/feed_runner.hpp"
#include "director/mac_audio_io.hpp"
#include "pulse_capture_backend.hpp"
#include "pulse_device_source.hpp"
#include "pulse_duplex_backend.hpp"

namespace talvane {
namespace {

class MacDuplexAudio final : public DuplexAudio {
  public:
    explicit MacDuplexAudio(const std::string& server) : audio_(makePulseDuplexBackend(server)) {}
    std::optional<QString> start(std::uint64_t handle) override {
        if (auto failure = audio_.start(handle)) return failure->description();
        return std::nullopt;
    }
    void stop() override { audio_.stop(); }
    bool isStereo() const override { return audio_.isStereo(); }

  private:
    MacAudioIO audio_;
};

class EngineAnnouncer final : public SpeechAnnouncer {
  public:
    EngineAnnouncer(intercom_engine::Engine& engine, AnnouncerVoice& voice)
        : announcer_(engine, &voice) {}
    void enqueue(intercom_engine::AnnouncementTone tone, const std::string& text) override {
        announcer_.enqueue(tone, QString::fromStdString(text));
    }
    void processNext() override { announcer_.processNext(); }
    void stop() override { announcer_.stop(); }

  private:
    Announcer announcer_;
};

class LocalFeedCapture final : public FeedCaptureApi {
  public:
    explicit LocalFeedCapture(const std::string& server)
        : capture_(makePulseCaptureBackend(server)), engine_(capture_.engine()) {}

    std::optional<QString> start(const AudioInput& device, std::int64_t left,
                                 std::optional<std::int64_t> right) override {
        std::optional<int> rightChannel;
        if (right) rightChannel = channel(*right);
        if (auto failure = capture_.start(device, channel(left), rightChannel))
            return failure->description();
        return std::nullopt;
    }
    void stop() override { capture_.stop(); }
    bool hasUnit() const override { return capture_.isRunning(); }
    std::uint64_t lastRender() const override { return capture_.lastRender(); }
    std::uint64_t hostTime() const override { return capture_.hostTime(); }
    StationEngine& engine() override { return engine_; }

  private:
    // A saved channel beyond what a device can have is passed on as one no device has.
    static int channel(std::int64_t saved) {
        return saved < 0 || saved > 0xffff ? 0xffff : static_cast<int>(saved);
    }

    FeedCapture capture_;
    IntercomStationEngine engine_;
};

class SystemAudioInputs final : public AudioInputDirectory {
  public:
    explicit SystemAudioInputs(const std::string& server)
        : source_(makePulseDeviceSource(server)) {}
    std::vector<AudioInput> all() override { return AudioInput::all(*source_); }
    std::optional<AudioInput> find(const QString& uid) override {
        return AudioInput::find(uid, *source_);
    }

  private:
    std::unique_ptr<AudioDeviceSource> source_;
};

}  // namespace

std::unique_ptr<DuplexAudio> makeComputerAudio(const std::string& soundServer) {
    return std::make_unique<MacDuplexAudio>(soundServer);
}

DirectorStation::Parts DirectorStation::systemParts(UserDefaults& defaults) {
    Parts parts;
    parts.audio = makeComputerAudio();
    auto engine = std::make_unique<IntercomStationEngine>();
    parts.announcer =
        std::make_unique<EngineAnnouncer>(engine->engine(), AnnouncerVoice::shared(defaults));
    parts.engine = std::move(engine);
    parts.notifications = std::make_unique<SharedSignalNotifier>(SignalNotifications::shared());
    parts.windows = std::make_unique<QtDirectorWindows>();
    parts.timers = std::make_unique<QtTimerFactory>();
    parts.clock = std::make_unique<SteadyMonotonicClock>();
    return parts;
}

DirectorStation::DirectorStation(UserDefaults& defaults, QObject* parent)
    : DirectorStation(defaults, systemParts(defaults), parent) {}

FeedEnvironment FeedEnvironment::system(const std::string& soundServer) {
    FeedEnvironment environment;
    environment.makeCapture = [soundServer] {
        return std::make_unique<LocalFeedCapture>(soundServer);
    };
    environment.inputs = std::make_shared<SystemAudioInputs>(soundServer);
    environment.timers = std::make_shared<QtTimerFactory>();
    environment.clock = std::make_shared<SteadyMonotonicClock>();
    return environment;
}

}  // namespace talvane

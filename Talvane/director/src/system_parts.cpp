// The real neighbours of the director station: the engine library, the sound server, espeak-ng,
// the desktop's notifications and Qt's timers.

#include "audio/pulse_duplex_backend.hpp"
#include "audio/pulse_echo_cancelling_duplex.hpp"
#include "director/announcer.hpp"
#include "director/announcer_voice.hpp"
#include "director/director_station.hpp"

namespace talvane {
namespace {

// Adapts the echo-cancelling duplex to the station's audio interface, converting its failure and
// pace types so the station need not know them.
class HeadsetDuplexAudio final : public DuplexAudio {
  public:
    HeadsetDuplexAudio(const std::string& server, PulseDuplexSizes sizes)
        : audio_(makePulseDuplexBackend(server, sizes)) {}
    std::optional<AudioStartFailure> start(std::uint64_t handle) override {
        // An empty result means the audio started; a failure is reduced to the headset flag and a
        // readable description.
        if (auto failure = audio_.start(handle)) {
            return AudioStartFailure{failure->noHeadset, failure->description()};
        }
        return std::nullopt;
    }
    void stop() override { audio_.stop(); }
    bool isStereo() const override { return audio_.isStereo(); }
    bool failed() const override { return audio_.failed(); }
    MicrophoneBreaks microphoneBreaks() const override {
        const MicrophonePace pace = audio_.microphonePace();
        // The result is filled by position, so this order must follow the field order of
        // MicrophoneBreaks.
        return {pace.brokenUp, pace.heldUp, pace.silent};
    }

  private:
    PulseEchoCancellingDuplex audio_;
};

// Owns the Announcer but neither the engine nor the voice, which come in by reference from
// systemParts.
class EngineAnnouncer final : public SpeechAnnouncer {
  public:
    EngineAnnouncer(intercom_engine::Engine& engine, AnnouncerVoice& voice)
        : announcer_(engine, &voice) {}
    void enqueue(intercom_engine::AnnouncementTone tone, const std::string& text) override {
        // fromStdString reads the text as UTF-8.
        announcer_.enqueue(tone, QString::fromStdString(text));
    }
    void processNext() override { announcer_.processNext(); }
    void stop() override { announcer_.stop(); }

  private:
    Announcer announcer_;
};

}  // namespace

std::unique_ptr<DuplexAudio> makeComputerAudio(const std::string& soundServer) {
    return makeComputerAudio(soundServer, PulseDuplexSizes{});
}

std::unique_ptr<DuplexAudio> makeComputerAudio(const std::string& soundServer,
                                               const PulseDuplexSizes& sizes) {
    return std::make_unique<HeadsetDuplexAudio>(soundServer, sizes);
}

// Builds the set of parts used outside tests. The audio uses the default server argument and
// default sizes, while the announcer voice and the notifications are shared objects rather than
// ones made for this station.
DirectorStation::Parts DirectorStation::systemParts(UserDefaults& defaults) {
    Parts parts;
    parts.audio = makeComputerAudio();
    auto engine = std::make_unique<IntercomStationEngine>();
    // The announcer is built while `engine` is still at hand, because it needs a reference to the
    // inner engine. Moving the unique_ptr into parts afterwards does not move the engine itself,
    // so that reference stays good.
    parts.announcer =
        std::make_unique<EngineAnnouncer>(engine->engine(), AnnouncerVoice::shared(defaults));
    parts.engine = std::move(engine);
    parts.notifications = std::make_unique<SharedSignalNotifier>(SignalNotifications::shared());
    parts.windows = std::make_unique<QtDirectorWindows>();
    parts.timers = std::make_unique<QtTimerFactory>();
    parts.clock = std::make_unique<SteadyMonotonicClock>();
    return parts;
}

// The parts are built before any member of the station exists, so they can depend only on
// `defaults`. The work is then left to the constructor that takes the parts, which tests can call
// with fakes.
DirectorStation::DirectorStation(UserDefaults& defaults, QObject* parent)
    : DirectorStation(defaults, systemParts(defaults), parent) {}

}  // namespace talvane

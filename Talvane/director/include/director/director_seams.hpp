#pragma once

// What the director station needs of its neighbours, each behind a small interface so that the
// station's rules run against fakes: the duplex audio of the computer, the announcer that speaks
// into the headset, the desktop notifications for calls and pings, and the windows.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine_bindings/records.hpp"
#include "platform/signal_notifications.hpp"

namespace talvane {

// Why the computer's audio did not start.
struct AudioStartFailure {
    // The sound server answered but had no headset for the streams, only its dummy output or the
    // monitor of an output: plugging one in is all it takes.
    bool noHeadset = false;
    // Otherwise the sentence for the operator: "Audio <step> failed (<status>)".
    QString sentence;
    bool operator==(const AudioStartFailure&) const = default;
};

// Times since the audio started that the crew heard the director's microphone break up, by
// cause.
struct MicrophoneBreaks {
    // The sound server's own cycle did: it hands over more at once than the audio carries (some
    // was lost, and the microphone went silent until its next hand-over), or its cycles are
    // longer than a gap the crew hear, and one came late.
    std::uint64_t oversized = 0;
    // The computer held the audio or the sound server up: nothing came for long enough to hear.
    std::uint64_t heldUp = 0;
    // Nothing has come from the microphone for seconds, while the headset plays on.
    bool silent = false;
    bool operator==(const MicrophoneBreaks&) const = default;
};

// The computer's microphone and headset, moved into and out of the station's engine.
class DuplexAudio {
  public:
    virtual ~DuplexAudio() = default;
    // Starts the audio on the engine's audio handle; on failure nothing is left running.
    virtual std::optional<AudioStartFailure> start(std::uint64_t handle) = 0;
    virtual void stop() = 0;
    // The output took two channels at the last start.
    virtual bool isStereo() const = 0;
    // The started audio stopped on its own: its device went (a headset unplugged), the sound
    // server dropped it, or moved it onto no headset. Stays so until the next stop or start.
    virtual bool failed() const = 0;
    // Since the start; a restarted audio counts from none again.
    virtual MicrophoneBreaks microphoneBreaks() const = 0;
};

// The computer's microphone and headset through the sound server at `soundServer` (empty: the
// user's default one), with echo cancellation; with streams of other sizes than the usual ones.
std::unique_ptr<DuplexAudio> makeComputerAudio(const std::string& soundServer = {});
struct PulseDuplexSizes;
std::unique_ptr<DuplexAudio> makeComputerAudio(const std::string& soundServer,
                                               const PulseDuplexSizes& sizes);

// Speaks queued texts into the station's headset one after the other, each after its tone.
class SpeechAnnouncer {
  public:
    virtual ~SpeechAnnouncer() = default;
    virtual void enqueue(intercom_engine::AnnouncementTone tone, const std::string& text) = 0;
    virtual void processNext() = 0;
    // Drops everything queued or playing.
    virtual void stop() = 0;
};

using SignalAction = SignalNotifications::Action;

// The desktop notifications of calls and pings, identified "signal-<id>".
class SignalNotifier {
  public:
    virtual ~SignalNotifier() = default;
    // Asks once for permission to show alerts; the answer does not matter here.
    virtual void requestAuthorization() = 0;
    virtual void postSignal(const intercom_engine::IncomingSignal& signal, const QString& title,
                            const QString& body) = 0;
    virtual void removeDelivered(const QString& identifier) = 0;
    // Removes every delivered notification whose identifier begins with "signal-".
    virtual void clearSignals() = 0;
    // Replaces the handler of the operator's responses (signal id, action); main thread.
    virtual void setActionHandler(std::function<void(std::uint64_t, SignalAction)> handler) = 0;
};

// The application's windows, as far as the station cares.
class DirectorWindows {
  public:
    virtual ~DirectorWindows() = default;
    // The application is active and its focused window is the one titled "Director".
    virtual bool directorWindowIsKey() const = 0;
    // Activates the application and brings the window titled "Director" to the front, if any.
    virtual void showDirectorWindow() = 0;
};

// The process's shared `SignalNotifications`.
class SharedSignalNotifier final : public SignalNotifier {
  public:
    explicit SharedSignalNotifier(SignalNotifications& notifications)
        : notifications_(notifications) {}
    void requestAuthorization() override;
    void postSignal(const intercom_engine::IncomingSignal& signal, const QString& title,
                    const QString& body) override;
    void removeDelivered(const QString& identifier) override;
    void clearSignals() override;
    void setActionHandler(std::function<void(std::uint64_t, SignalAction)> handler) override;

  private:
    SignalNotifications& notifications_;
};

// The windows of this process's Qt GUI application.
class QtDirectorWindows final : public DirectorWindows {
  public:
    bool directorWindowIsKey() const override;
    void showDirectorWindow() override;
};

}  // namespace talvane

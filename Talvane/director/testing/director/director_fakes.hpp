#pragma once

// Scripted stand-ins for the director station's neighbours. Every fake writes what it was asked
// into one shared log, so tests can check the order across them.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "director/director_seams.hpp"
#include "director/director_station.hpp"
#include "engine_bindings/fake_station_engine.hpp"
#include "platform/fake_ticking.hpp"

namespace talvane::testing {

class FakeDuplexAudio final : public DuplexAudio {
  public:
    explicit FakeDuplexAudio(CallLog& log) : log_(log) {}
    std::optional<QString> failure;
    // A start finds no headset to put the streams on.
    bool noHeadset = false;
    bool stereo = true;
    bool running = false;
    // The running audio's device went; a stop or start clears it.
    bool lost = false;
    // Times the running audio's microphone broke up; a stop or start clears them.
    MicrophoneBreaks breaks;

    std::optional<AudioStartFailure> start(std::uint64_t handle) override {
        log_.push_back("audio.start(" + std::to_string(handle) + ")");
        running = !failure && !noHeadset;
        lost = false;
        breaks = {};
        if (failure) return AudioStartFailure{false, *failure};
        if (noHeadset)
            return AudioStartFailure{true, QStringLiteral("Audio initialize failed (-1)")};
        return std::nullopt;
    }
    void stop() override {
        log_.push_back("audio.stop");
        running = false;
        lost = false;
        breaks = {};
    }
    bool isStereo() const override { return stereo; }
    bool failed() const override { return running && lost; }
    MicrophoneBreaks microphoneBreaks() const override { return breaks; }

  private:
    CallLog& log_;
};

class FakeAnnouncer final : public SpeechAnnouncer {
  public:
    explicit FakeAnnouncer(CallLog& log) : log_(log) {}
    std::vector<std::string> spoken;  // "<tone>:<text>", in queue order

    void enqueue(intercom_engine::AnnouncementTone tone, const std::string& text) override {
        static const char* tones[] = {"none", "ping", "call"};
        spoken.push_back(std::string(tones[static_cast<int>(tone)]) + ":" + text);
        log_.push_back("announcer.enqueue(" + spoken.back() + ")");
    }
    void processNext() override { log_.push_back("announcer.processNext"); }
    void stop() override { log_.push_back("announcer.stop"); }

  private:
    CallLog& log_;
};

class FakeSignalNotifier final : public SignalNotifier {
  public:
    explicit FakeSignalNotifier(CallLog& log) : log_(log) {}
    struct Posted {
        std::uint64_t id;
        bool isCall;
        QString title;
        QString body;
        bool operator==(const Posted&) const = default;
    };
    std::vector<Posted> posted;
    std::vector<QString> removed;
    std::function<void(std::uint64_t, SignalAction)> handler;

    void requestAuthorization() override { log_.push_back("notifications.requestAuthorization"); }
    void postSignal(const intercom_engine::IncomingSignal& signal, const QString& title,
                    const QString& body) override {
        posted.push_back({signal.id, signal.isCall, title, body});
        log_.push_back("notifications.post(" + std::to_string(signal.id) + ")");
    }
    void removeDelivered(const QString& identifier) override {
        removed.push_back(identifier);
        log_.push_back("notifications.remove(" + identifier.toStdString() + ")");
    }
    void clearSignals() override { log_.push_back("notifications.clearSignals"); }
    void setActionHandler(std::function<void(std::uint64_t, SignalAction)> h) override {
        handler = std::move(h);
    }

  private:
    CallLog& log_;
};

class FakeDirectorWindows final : public DirectorWindows {
  public:
    bool directorKey = false;
    int shown = 0;
    bool directorWindowIsKey() const override { return directorKey; }
    void showDirectorWindow() override { ++shown; }
};

// A director station's parts, every one a fake writing into `log`. The pointers stay valid while
// the station that took the parts lives; a test that wants a real part swaps it in before
// handing the parts over.
struct FakeStationParts {
    explicit FakeStationParts(CallLog& log) {
        auto engineFake = std::make_unique<FakeStationEngine>(log);
        auto audioFake = std::make_unique<FakeDuplexAudio>(log);
        auto announcerFake = std::make_unique<FakeAnnouncer>(log);
        auto notifierFake = std::make_unique<FakeSignalNotifier>(log);
        auto windowsFake = std::make_unique<FakeDirectorWindows>();
        auto timersFake = std::make_unique<FakeTimers>();
        auto clockFake = std::make_unique<FakeClock>();
        engine = engineFake.get();
        audio = audioFake.get();
        announcer = announcerFake.get();
        notifier = notifierFake.get();
        windows = windowsFake.get();
        timers = timersFake.get();
        clock = clockFake.get();
        parts.engine = std::move(engineFake);
        parts.audio = std::move(audioFake);
        parts.announcer = std::move(announcerFake);
        parts.notifications = std::move(notifierFake);
        parts.windows = std::move(windowsFake);
        parts.timers = std::move(timersFake);
        parts.clock = std::move(clockFake);
    }

    // Hands the parts over, once.
    DirectorStation::Parts take() { return std::move(parts); }

    FakeStationEngine* engine = nullptr;
    FakeDuplexAudio* audio = nullptr;
    FakeAnnouncer* announcer = nullptr;
    FakeSignalNotifier* notifier = nullptr;
    FakeDirectorWindows* windows = nullptr;
    FakeTimers* timers = nullptr;
    FakeClock* clock = nullptr;

  private:
    DirectorStation::Parts parts;
};

}  // namespace talvane::testing

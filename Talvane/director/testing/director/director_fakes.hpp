#pragma once

// Scripted stand-ins for the director station's and the feeds' neighbours. Every fake writes
// what it was asked into one shared log, so tests can check the order across them.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "director/director_seams.hpp"
#include "director/director_station.hpp"
#include "director/station_engine.hpp"
#include "director/ticking.hpp"

namespace talvane::testing {

using CallLog = std::vector<std::string>;

inline std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

inline std::string targetText(const intercom_engine::SignalTarget& target) {
    if (const auto* p = std::get_if<intercom_engine::SignalTarget::party>(&target.value))
        return "party:" + p->id;
    return "station:" +
           std::to_string(std::get<intercom_engine::SignalTarget::station>(target.value).id);
}

inline std::string number(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

class FakeStationEngine final : public StationEngine {
  public:
    explicit FakeStationEngine(CallLog& log) : log_(log) {}

    // What the next snapshot() returns.
    intercom_engine::EngineSnapshot next;
    std::uint64_t handle = 0xA0D10;
    int snapshotsTaken = 0;

    intercom_engine::EngineSnapshot snapshot() override {
        ++snapshotsTaken;
        return next;
    }
    std::uint64_t audioHandle() override { return handle; }
    void setRoute(const std::string& route) override { add("setRoute(" + route + ")"); }
    void connect(const std::string& server, const std::string& name, const std::string& role,
                 const std::optional<std::string>& token,
                 const std::optional<std::string>& guestId) override {
        add("connect(" + server + "," + name + "," + role + "," + token.value_or("-") + "," +
            guestId.value_or("-") + ")");
    }
    void connectFeed(const std::string& server, const std::string& name) override {
        add("connectFeed(" + server + "," + name + ")");
    }
    void disconnect() override { add("disconnect"); }
    void setKeys(const std::vector<std::string>& talk,
                 const std::vector<std::string>& listen) override {
        add("setKeys(" + joined(talk) + "," + joined(listen) + ")");
    }
    void setPartyLevel(const std::string& party, float level) override {
        add("setPartyLevel(" + party + "," + number(level) + ")");
    }
    void setPartyEar(const std::string& party, intercom_engine::Ear ear) override {
        static const char* names[] = {"both", "left", "right"};
        add("setPartyEar(" + party + "," + names[static_cast<int>(ear)] + ")");
    }
    void setMasterLevel(float level) override { add("setMasterLevel(" + number(level) + ")"); }
    void setAnnouncementLevel(float level) override {
        add("setAnnouncementLevel(" + number(level) + ")");
    }
    void setDucking(float amount) override { add("setDucking(" + number(amount) + ")"); }
    void setVoiceActivated(bool enabled) override {
        add(std::string("setVoiceActivated(") + (enabled ? "true" : "false") + ")");
    }
    void sendText(const intercom_engine::SignalTarget& target, const std::string& toName,
                  const std::string& text) override {
        add("sendText(" + targetText(target) + "," + toName + "," + text + ")");
    }
    void clearMessages() override { add("clearMessages"); }
    void ping(const intercom_engine::SignalTarget& target) override {
        add("ping(" + targetText(target) + ")");
    }
    void call(const intercom_engine::SignalTarget& target, const std::string& toName) override {
        add("call(" + targetText(target) + "," + toName + ")");
    }
    void cancelCall() override { add("cancelCall"); }
    void answerCall(std::uint64_t id) override { add("answerCall(" + std::to_string(id) + ")"); }
    void declineCall(std::uint64_t id) override { add("declineCall(" + std::to_string(id) + ")"); }
    void dismissPing(std::uint64_t id) override { add("dismissPing(" + std::to_string(id) + ")"); }
    void hangUp(const std::string& party) override { add("hangUp(" + party + ")"); }
    void sendCue(const std::string& party, intercom_engine::CueKind) override {
        add("sendCue(" + party + ")");
    }
    void announce(intercom_engine::AnnouncementTone, const std::vector<float>&) override {
        add("announce");
    }
    void stopAnnouncements() override { add("stopAnnouncements"); }

  private:
    void add(std::string entry) { log_.push_back("engine." + std::move(entry)); }
    CallLog& log_;
};

class FakeDuplexAudio final : public DuplexAudio {
  public:
    explicit FakeDuplexAudio(CallLog& log) : log_(log) {}
    std::optional<QString> failure;
    bool stereo = true;
    bool running = false;

    std::optional<QString> start(std::uint64_t handle) override {
        log_.push_back("audio.start(" + std::to_string(handle) + ")");
        running = !failure;
        return failure;
    }
    void stop() override {
        log_.push_back("audio.stop");
        running = false;
    }
    bool isStereo() const override { return stereo; }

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

class FakeClock final : public MonotonicClock {
  public:
    MonotonicTime time = MonotonicTime{} + std::chrono::hours(1);
    MonotonicTime now() const override { return time; }
    void advance(std::chrono::milliseconds by) { time += by; }
};

// Timers that fire only when the test says so.
class FakeTimers final : public TimerFactory {
  public:
    struct Entry {
        std::chrono::milliseconds interval;
        std::function<void()> onTick;
        bool alive = true;
    };

    std::unique_ptr<RepeatingTimer> startRepeating(std::chrono::milliseconds interval,
                                                   std::function<void()> onTick) override {
        entries.push_back(std::make_shared<Entry>(Entry{interval, std::move(onTick)}));
        return std::make_unique<Handle>(entries.back());
    }

    // Fires every live timer once.
    void fire() {
        auto current = entries;
        for (auto& entry : current)
            if (entry->alive) entry->onTick();
    }
    int live() const {
        int count = 0;
        for (const auto& entry : entries) count += entry->alive ? 1 : 0;
        return count;
    }

    std::vector<std::shared_ptr<Entry>> entries;

  private:
    struct Handle final : RepeatingTimer {
        explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        ~Handle() override { entry->alive = false; }
        std::shared_ptr<Entry> entry;
    };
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

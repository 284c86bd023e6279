#pragma once

// The computer's own station on the intercom: the operator talks and listens on parties through
// the computer's microphone and headset, hears calls, pings and typed messages spoken, and answers
// them. It owns one engine, the duplex audio that feeds it and the announcer that speaks into it;
// the director window starts it, reads it and calls it; the application model creates it idle and
// stops it when quitting. Everything here runs on the main thread.

#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "director/director_rules.hpp"
#include "director/director_seams.hpp"
#include "engine_bindings/records.hpp"
#include "engine_bindings/station_engine.hpp"
#include "platform/audio_watchdog.hpp"
#include "platform/ticking.hpp"

namespace talvane {

class UserDefaults;

class DirectorStation : public QObject {
    Q_OBJECT
  public:
    // Where a typed message goes: everyone on a party, or one station.
    struct MessageTarget {
        struct party {
            std::string id;
            bool operator==(const party&) const = default;
        };
        struct station {
            std::uint32_t id = 0;
            bool operator==(const station&) const = default;
        };
        std::variant<party, station> value;
        bool operator==(const MessageTarget&) const = default;

        static MessageTarget forParty(std::string id) { return {party{std::move(id)}}; }
        static MessageTarget forStation(std::uint32_t id) { return {station{id}}; }
        intercom_engine::SignalTarget signalTarget() const;
    };

    // The person a station target names; see `director::Person`.
    using Person = director::Person;

    // How often a ping or call has been spoken, and when last; `signal` is the one spoken (its
    // age left at 0), so that another signal under the same id is told apart.
    struct Announcement {
        int count = 0;
        MonotonicTime at;
        bool isCall = false;
        intercom_engine::IncomingSignal signal;
        bool operator==(const Announcement&) const = default;
    };

    struct Timings {
        std::chrono::milliseconds tick{50};
        // While the headset is gone, its audio is tried again this often.
        std::chrono::milliseconds audioRetry{2000};
        // The microphone is said to break up once a break follows another within
        // `microphoneBreaksRecur`, and until none came for this long, or for half as long again
        // as the last two were apart, whichever is longer, up to `microphoneBreaksLongestHold`:
        // breaks every few seconds are said without a pause.
        std::chrono::milliseconds microphoneLateHold{3000};
        std::chrono::milliseconds microphoneBreaksRecur{60000};
        std::chrono::milliseconds microphoneBreaksLongestHold{15000};
    };

    // The error while the headset's audio is gone and being tried again.
    static const QString headsetGone;
    // The error while the sound server hands the microphone over in larger pieces than the audio
    // carries.
    static const QString microphoneTooLate;
    // The error while the computer holds the audio up again and again.
    static const QString microphoneHeldUp;
    // Why a message was not sent: the station is not connected to the server.
    static const QString messageNotSent;

    // The station's collaborators. The announcer speaks through `engine`.
    struct Parts {
        std::unique_ptr<StationEngine> engine;
        std::unique_ptr<DuplexAudio> audio;
        std::unique_ptr<SpeechAnnouncer> announcer;
        std::unique_ptr<SignalNotifier> notifications;
        std::unique_ptr<DirectorWindows> windows;
        std::unique_ptr<TimerFactory> timers;
        std::unique_ptr<MonotonicClock> clock;
        Timings timings;
    };

    // The computer's own audio, espeak-ng through the shared announcer voice, the desktop's
    // notifications, the application's windows, Qt timers and the steady clock.
    static Parts systemParts(UserDefaults& defaults);

    // Reads the saved settings, pushes them to the engine and hooks the notification actions.
    // The station is idle afterwards.
    DirectorStation(UserDefaults& defaults, Parts parts, QObject* parent = nullptr);
    // With the system's parts.
    explicit DirectorStation(UserDefaults& defaults, QObject* parent = nullptr);
    ~DirectorStation() override;

    // --- Lifecycle ---
    // Starts the audio, connects as "Director" and ticks every 0.05 s; does nothing while running.
    // When the audio does not start, `error` holds why and the station stays idle. While running,
    // audio that stops on its own is reported in `error` and started again once a device is
    // there, with the engine, its connection, the keys and the mix left as they are.
    void start(const QString& server);
    // Safe on an idle station.
    void stop();
    // While running, an engine that gave up its connection joins `server` again, held like a
    // start; the keys, the mix and the messages stay as they are. Does nothing otherwise: an
    // engine that lost its connection joins again by itself.
    void rejoin(const QString& server);
    // The station's join hold, for the application's word once the server holds its port: the
    // station joins, and joins again after a lost connection, only on that word. A held join is
    // also where the server may have numbered its stations afresh: from here on, a message target
    // chosen by number waits for its person (see `messageTargetNotice`).
    void addHeldJoins(HeldJoins& holds);

    // --- Observable fields ---
    const std::optional<intercom_engine::EngineSnapshot>& snapshot() const { return snapshot_; }
    const std::set<std::string>& talk() const { return talk_; }
    const std::set<std::string>& listen() const { return listen_; }
    const std::optional<std::string>& selectedParty() const { return selectedParty_; }
    const std::optional<QString>& error() const { return error_; }
    // The headset's audio runs: the station can be heard and hear. False while idle and while
    // the headset is gone.
    bool audioRunning() const { return audioRunning_; }
    // The crew hear the director broken up: the microphone breaks up again and again, because
    // the sound server hands it over in larger blocks than the audio carries, or the computer
    // holds the audio up. `error` says which. Only while the audio runs.
    bool microphoneLate() const { return microphoneLate_; }
    const QString& name() const { return name_; }
    void setName(const QString& name);
    bool voiceActivated() const { return voiceActivated_; }
    void setVoiceActivated(bool enabled);
    const std::optional<MessageTarget>& messageTarget() const { return messageTarget_; }
    // A station is taken as the person the last snapshot lists under that number.
    void setMessageTarget(const std::optional<MessageTarget>& target);
    // While the person a station target named can't be told without doubt, since the server
    // numbered its stations afresh or its number came to name someone else, there is no target
    // and this says why: "Ana is not on; choose who to write to" (`director::personNotOnText`).
    // The target comes back by itself once exactly one station on is that person.
    std::optional<QString> messageTargetNotice() const;
    float masterLevel() const { return masterLevel_; }
    void setMasterLevel(float level);
    float announcementLevel() const { return announcementLevel_; }
    void setAnnouncementLevel(float level);
    bool duckProgram() const { return duckProgram_; }
    void setDuckProgram(bool duck);
    std::uint64_t lastMessageSeen() const { return lastMessageSeen_; }
    // Present exactly while the station runs.
    const RepeatingTimer* timer() const { return timer_.get(); }
    bool listenInitialized() const { return listenInitialized_; }
    const std::set<std::string>& partiesApplied() const { return partiesApplied_; }
    bool spaceHeld() const { return spaceHeld_; }
    const std::map<std::uint64_t, Announcement>& announced() const { return announced_; }

    // --- Derived values ---
    std::vector<intercom_engine::PartyState> crewParties() const;
    std::vector<intercom_engine::PartyState> programParties() const;
    std::vector<intercom_engine::StationState> crew() const;
    std::vector<intercom_engine::IncomingSignal> incomingCalls() const;
    std::vector<intercom_engine::IncomingSignal> incomingPings() const;
    float feedMeter(const std::string& party) const;
    std::optional<std::string> partyName(const std::optional<std::string>& party) const;
    std::string targetName(const MessageTarget& target) const;
    bool hasCallActivity() const;
    // The engine's last snapshot says it is connected to the server: a message can go out.
    bool connected() const;
    // False when the headset plays one channel, so ear assignments cannot be heard.
    bool headsetIsStereo() const;

    // --- Calls, pings, cues and messages ---
    // Answering or declining silences the announcer first, so that the spoken call stops with
    // the click, from the calls panel and from a notification alike.
    void answerCall(std::uint64_t signalId);
    void declineCall(std::uint64_t signalId);
    void hangUp(const std::string& party);
    void dismissPing(std::uint64_t signalId);
    void cancelCall();
    // `station` is a number of the last snapshot; one read before the server may have numbered
    // its stations afresh reaches no one.
    void ping(std::uint32_t station);
    void call(std::uint32_t station, const std::string& name);
    void sendCue(const std::string& party, intercom_engine::CueKind kind);
    // Nothing when the message went out, or when there was nothing to send (no text, or no one to
    // send it to); otherwise why it was not sent, and nothing changed. While the target waits for
    // its person nothing goes out, to no one else either: the reason is `messageTargetNotice`.
    std::optional<QString> sendMessage(const QString& text);
    void callBack(const intercom_engine::IncomingSignal& signal);
    // Where a reply to `message` goes now: its crew party, or the person who wrote it or was
    // written to, under the number they had then, or after the server numbered its stations
    // afresh under the number of the one station that is that person. None when no station on can
    // be told to be them.
    std::optional<MessageTarget> replyTarget(const intercom_engine::TextMessage& message) const;
    // Makes the reply target of `message` the target; when there is none, the target waits for
    // the message's person.
    void replyTo(const intercom_engine::TextMessage& message);
    void testAnnouncement();
    void handleNotificationAction(std::uint64_t signalId, SignalAction action);
    void showDirectorWindow();

    // --- Talk keys and headset mix ---
    void toggleTalk(const std::string& party);
    void toggleListen(const std::string& party);
    void toggleAllTalk();
    bool allTalkOn() const;
    void setSpaceHeld(bool held);
    bool waitingForVoice(const std::string& party) const;
    void setLevel(const std::string& party, float level);
    void setEar(const std::string& party, intercom_engine::Ear ear);
    void applyKeys();
    static std::optional<intercom_engine::Ear> parseEar(const QString& text);

    static QString levelKey(const std::string& party);
    static QString earKey(const std::string& party);

  signals:
    void snapshotChanged();
    // After a snapshot changed `incomingCalls` or `incomingPings`: the menu-bar icon redraws on
    // this, not on every snapshot.
    void incomingChanged();
    void talkChanged();
    void listenChanged();
    void selectedPartyChanged();
    void errorChanged();
    void audioRunningChanged();
    void microphoneLateChanged();
    void nameChanged();
    void voiceActivatedChanged();
    void messageTargetChanged();
    void masterLevelChanged();
    void announcementLevelChanged();
    void duckProgramChanged();
    void lastMessageSeenChanged();
    void timerChanged();
    void listenInitializedChanged();
    void partiesAppliedChanged();
    void spaceHeldChanged();

  private:
    void tick();
    void watchHeadset();
    void watchMicrophone();
    void handleMessages(const intercom_engine::EngineSnapshot& snapshot);
    void handleSignals(const intercom_engine::EngineSnapshot& snapshot);
    void postSignalNotification(const intercom_engine::IncomingSignal& signal);
    void applyFirstPartyList(const intercom_engine::EngineSnapshot& snapshot);
    void applySavedPartySettings(const intercom_engine::EngineSnapshot& snapshot);
    void speak(intercom_engine::AnnouncementTone tone, const std::string& text);

    // Message targets that follow their person.
    struct Written {
        std::uint64_t numbering = 0;
        Person person;
    };
    void forgetStationNumbers();
    void noteStations(const intercom_engine::EngineSnapshot& snapshot);
    void noteMessages(const intercom_engine::EngineSnapshot& snapshot);
    Person personOf(const intercom_engine::TextMessage& message) const;
    std::optional<Person> personNumbered(std::uint32_t station) const;
    std::vector<intercom_engine::StationState> people() const;
    std::optional<MessageTarget> stationFor(std::uint32_t number, const Person& person,
                                            bool sameNumbering) const;
    void followTarget();
    void awaitPerson(const Person& person);
    void assignTarget(std::optional<MessageTarget> target, std::optional<Person> person,
                      std::optional<Person> awaited);

    void assignSnapshot(std::optional<intercom_engine::EngineSnapshot> snapshot);
    void assignTalk(std::set<std::string> talk);
    void assignListen(std::set<std::string> listen);
    void assignSelectedParty(std::optional<std::string> party);
    void assignError(std::optional<QString> error);
    void assignAudioRunning(bool running);
    void assignMicrophoneLate(bool late);
    void assignLastMessageSeen(std::uint64_t id);
    void assignListenInitialized(bool initialized);
    void assignPartiesApplied(std::set<std::string> parties);
    void assignSpaceHeld(bool held);
    void assignAnnounced(std::map<std::uint64_t, Announcement> announced);

    UserDefaults& defaults_;
    std::optional<intercom_engine::EngineSnapshot> snapshot_;
    std::set<std::string> talk_;
    std::set<std::string> listen_;
    std::optional<std::string> selectedParty_;
    std::optional<QString> error_;
    bool audioRunning_ = false;
    bool microphoneLate_ = false;
    QString name_;
    bool voiceActivated_ = false;
    std::optional<MessageTarget> messageTarget_;
    float masterLevel_ = 1.0f;
    float announcementLevel_ = 1.0f;
    bool duckProgram_ = true;
    // Declared so that the audio stops before the announcer, and both before the engine they use.
    std::unique_ptr<StationEngine> engine_;
    std::unique_ptr<SpeechAnnouncer> announcer_;
    std::unique_ptr<DuplexAudio> audio_;
    std::uint64_t lastMessageSeen_ = 0;
    std::unique_ptr<RepeatingTimer> timer_;
    bool listenInitialized_ = false;
    std::set<std::string> partiesApplied_;
    bool spaceHeld_ = false;
    std::map<std::uint64_t, Announcement> announced_;
    // The server's numbering of its stations: counted up wherever it may have begun afresh. The
    // numbers in `snapshot_` are those of `snapshotNumbering_`.
    std::uint64_t numbering_ = 0;
    std::uint64_t snapshotNumbering_ = 0;
    // Everyone listed under the current numbering, by number.
    std::map<std::uint32_t, Person> seen_;
    // By message id: the numbering a message's numbers belong to, and the person they name.
    std::map<std::uint64_t, Written> written_;
    std::uint64_t lastMessageNoted_ = 0;
    // The person a station target names, and the person the target waits for while it has none.
    std::optional<Person> targetPerson_;
    std::optional<Person> awaited_;
    std::unique_ptr<SignalNotifier> notifications_;
    std::unique_ptr<DirectorWindows> windows_;
    std::unique_ptr<TimerFactory> timers_;
    std::unique_ptr<MonotonicClock> clock_;
    Timings timings_;
    AudioWatchdog headsetWatch_;
    // The audio's counts of microphone breaks at the last tick; the ticks the last two breaks
    // were seen at, and what the last one said.
    MicrophoneBreaks microphoneBreaksSeen_;
    std::optional<MonotonicTime> lastMicrophoneBreak_;
    std::optional<MonotonicTime> microphoneBreakBefore_;
    QString microphoneBreakSaid_;
};

}  // namespace talvane

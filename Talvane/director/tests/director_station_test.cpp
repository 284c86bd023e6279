/*
 * Runs a DirectorStation whose engine, audio, announcer, notifier, windows, timers and clock are
 * fakes, with each fake call written as text into one shared log. A test sets what the engine will
 * report in `engine->next`, fires a tick, and the station takes a snapshot and reacts to what
 * changed since the one before. The results are read from the log, whose order counts wherever it
 * is compared whole, and from the station's getters and Qt signals. Time stands still unless a
 * test advances the fake clock, so retries and repeats are checked to the millisecond. `make()` or
 * `started()` must come first, since the pointers to the fakes are null until then.
 */
#include "director/director_station.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <functional>

#include "director/director_fakes.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using namespace intercom_engine;
using namespace std::chrono_literals;
using testing::CallLog;

// `program` splits the parties in two: crew parties can be selected, be the default message target
// and take part in all-talk, while program parties are listened to but left out of those three.
PartyState party(std::string id, std::string name, bool program = false) {
    PartyState p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.program = program;
    return p;
}

// An empty role is fine for tests that tell stations apart by number. Those that restart the
// server need a role, because a person is then found again by name and role together.
StationState crewStation(std::uint32_t id, std::string name, std::string role = "") {
    StationState s;
    s.id = id;
    s.name = std::move(name);
    s.role = std::move(role);
    return s;
}

// The director appears in the engine's own station list, marked `isMe`. The station has to leave
// this entry out of the crew it shows.
StationState directorItself(std::uint32_t id) {
    StationState s = crewStation(id, "Director", "Director");
    s.isMe = true;
    return s;
}

// Signals made without a sender all come from station 7, so a test with a call back must list
// station 7, or pass a number that is deliberately not listed, such as 99.
IncomingSignal signal(std::uint64_t id, bool isCall, std::string fromName,
                      std::optional<std::string> partyId = std::nullopt, std::string role = "",
                      std::uint32_t from = 7) {
    IncomingSignal s;
    s.id = id;
    s.isCall = isCall;
    s.from = from;
    s.fromName = std::move(fromName);
    s.fromRole = std::move(role);
    s.party = std::move(partyId);
    return s;
}

// By default this is a direct message from station 7 to the director. `peer`, `toName` and
// `fromRole` stay unset, and tests about replies fill them in on the returned value.
TextMessage message(std::uint64_t id, std::string fromName, std::string text,
                    std::optional<std::string> partyId = std::nullopt, bool mine = false,
                    std::uint32_t from = 7) {
    TextMessage m;
    m.id = id;
    m.fromName = std::move(fromName);
    m.text = std::move(text);
    m.party = std::move(partyId);
    m.mine = mine;
    m.from = from;
    return m;
}

// Each test gets fresh settings, an empty log and no station. Creation is left to the test because
// the station reads its saved settings at that moment, so values under test must be in `defaults`
// before `make()` or `started()`.
class DirectorStationTest : public ::testing::Test {
  protected:
    // Nothing is created here: a station built before the test body ran would already have read
    // the empty settings.
    void SetUp() override {}

    // Creates the station over `defaults` as it stands; the log starts empty afterwards unless
    // `keepCreationLog`.
    DirectorStation& make(bool keepCreationLog = false) {
        // The plain pointers are copied out before `take()` hands the fakes over to the station.
        // They are good as long as that station lives, and a second `make()` in the same test
        // points them at the new set.
        testing::FakeStationParts fakes(log);
        engine = fakes.engine;
        audio = fakes.audio;
        announcer = fakes.announcer;
        notifier = fakes.notifier;
        windows = fakes.windows;
        timers = fakes.timers;
        clock = fakes.clock;
        // On a second call the new station is built first and the old one is destroyed by the
        // assignment, so anything either of them logs is in the log before it is cleared below.
        station = std::make_unique<DirectorStation>(defaults, fakes.take());
        // Creation pushes four settings to the engine. Dropping them lets a test compare the whole
        // log with just the calls it caused.
        if (!keepCreationLog) log.clear();
        return *station;
    }

    // The start's own `audio.start`, `engine.connect` and notification request are cleared too, so
    // counts of these entries after `started()` begin at zero and show restarts alone.
    DirectorStation& started() {
        make();
        station->start(QStringLiteral("127.0.0.1:7700"));
        log.clear();
        return *station;
    }

    // Runs the timer's work at once without moving the clock. A test about elapsed time has to
    // advance the clock and then tick, and several ticks in a row happen at the same instant.
    void tick() { timers->fire(); }

    // The server goes: the engine loses its connection, forgets the stations with it and holds
    // its joins; the next tick sees it so.
    void serverGone() {
        // Parties and messages are left in `next` on purpose: the party list and the message
        // history outlast the connection, while the stations and their numbers do not.
        engine->next.status = {ConnectionStatus::reconnecting{1, "server closed the connection"}};
        engine->next.stations = {};
        engine->holdJoins();
        tick();
    }
    // A server answers again on the port: the application's word lets the held join go.
    void serverBack() {
        // No tick follows, so what a test sees right after this call comes from the application's
        // word alone. By then the station already treats the old station numbers as void, before
        // it has seen any new ones.
        HeldJoins holds;
        station->addHeldJoins(holds);
        holds.allow();
    }
    // The engine has joined and lists `stations` after the director's own, as numbered now.
    void listed(std::vector<StationState> stations) {
        // Called again without `serverGone()` and `serverBack()` in between, this means people
        // coming, going or changing within one numbering. With them in between, the same numbers
        // may belong to other people.
        engine->next.status = {ConnectionStatus::connected{}};
        engine->next.stations = {directorItself(1)};
        engine->next.stations.insert(engine->next.stations.end(), stations.begin(), stations.end());
        tick();
    }

    // `rfind` from position 0 can match at the very start alone, so this is a prefix test. A short
    // prefix gathers a family of calls: "engine.setParty" finds both `setPartyLevel` and
    // `setPartyEar`, and "audio." finds starts and stops alike.
    std::vector<std::string> entriesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& entry : log)
            if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
        return out;
    }

    // Members are destroyed in reverse order, so the station at the end of this list goes first,
    // while the settings and the log that it and its fakes refer to still exist. Keep these two
    // above it.
    UserDefaults defaults;
    CallLog log;
    // Borrowed pointers into the parts the station was given. They must not be used once `station`
    // is reset.
    testing::FakeStationEngine* engine = nullptr;
    testing::FakeDuplexAudio* audio = nullptr;
    testing::FakeAnnouncer* announcer = nullptr;
    testing::FakeSignalNotifier* notifier = nullptr;
    testing::FakeDirectorWindows* windows = nullptr;
    testing::FakeTimers* timers = nullptr;
    testing::FakeClock* clock = nullptr;
    std::unique_ptr<DirectorStation> station;
};

// --- Creation and settings ---

TEST_F(DirectorStationTest, FreshInstallationUsesDefaultsAndPushesThemInOrder) {
    // The creation log is kept here, because the settings pushed while the station is being built
    // are what this test is about.
    auto& s = make(true);
    EXPECT_EQ(s.name(), QStringLiteral("Director"));
    EXPECT_FALSE(s.voiceActivated());
    EXPECT_EQ(s.masterLevel(), 1.0f);
    EXPECT_EQ(s.announcementLevel(), 1.0f);
    EXPECT_TRUE(s.duckProgram());
    EXPECT_EQ(s.timer(), nullptr);
    // The whole log is compared, so a missing, extra or reordered push fails. Ducking goes out as
    // an amount and not as a flag: 0.7 while it is on, and 0 once it is switched off.
    EXPECT_EQ(log, (CallLog{"engine.setVoiceActivated(false)", "engine.setMasterLevel(1)",
                            "engine.setAnnouncementLevel(1)", "engine.setDucking(0.7)"}));
    // Reading the settings writes nothing back.
    EXPECT_FALSE(defaults.contains("directorName"));
    EXPECT_FALSE(defaults.contains("directorDuckProgram"));
}

// Each setting falls back by itself. "loud" gives level 1 and "sometimes" leaves ducking on, while
// the readable name, voice activation and 0.25 beside them are still used.
TEST_F(DirectorStationTest, SavedSettingsAreReadAndUnreadableOnesFallBack) {
    defaults.setValue("directorName", QStringLiteral("Sam"));
    defaults.setValue("directorVoiceActivated", true);
    defaults.setValue("directorMasterLevel", QStringLiteral("loud"));
    defaults.setValue("directorAnnouncementLevel", 0.25f);
    defaults.setValue("directorDuckProgram", QStringLiteral("sometimes"));
    auto& s = make(true);
    EXPECT_EQ(s.name(), QStringLiteral("Sam"));
    EXPECT_TRUE(s.voiceActivated());
    EXPECT_EQ(s.masterLevel(), 1.0f);
    EXPECT_EQ(s.announcementLevel(), 0.25f);
    EXPECT_TRUE(s.duckProgram());
    EXPECT_EQ(log, (CallLog{"engine.setVoiceActivated(true)", "engine.setMasterLevel(1)",
                            "engine.setAnnouncementLevel(0.25)", "engine.setDucking(0.7)"}));
}

// The director's name goes to the server and into every phone's crew list as it is kept.
TEST_F(DirectorStationTest, NamesAreKeptWithoutControlCharacters) {
    // The null character is joined on as a `QChar` because a null inside a C string literal would
    // end the text there. The stored name is cleaned when it is read, so a value saved with
    // control characters gives "SamX".
    defaults.setValue("directorName", QString("Sam") + QChar(0) + "\nX");
    auto& s = make();
    EXPECT_EQ(s.name(), QStringLiteral("SamX"));
    // U+0085 is a control character above the ASCII range, so a filter that looks for codes below
    // 32 alone would let it through. Both it and the tab go, and the cleaned "JoRo" is what is
    // stored and later sent to the server.
    s.setName(QStringLiteral("Jo\u0085\tRo"));
    EXPECT_EQ(s.name(), QStringLiteral("JoRo"));
    EXPECT_EQ(defaults.stringValue("directorName"), QStringLiteral("JoRo"));
    log.clear();
    s.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_NE(std::find(log.begin(), log.end(), "engine.connect(127.0.0.1:7700,JoRo,Director,-,-)"),
              log.end());
}

TEST_F(DirectorStationTest, StoredLevelsOutsideTheMixFallBackToTheirDefaults) {
    // 1e300 is a good double but far beyond what a float can hold, about 3.4e38, so the range has
    // to be checked before the value is narrowed. The negative level is turned down as well.
    defaults.setValue("directorMasterLevel", 1e300);
    defaults.setValue("directorAnnouncementLevel", -2.0);
    defaults.setValue("directorLevel.party.stage", 1e300);
    auto& s = make(true);
    EXPECT_EQ(s.masterLevel(), 1.0f);
    EXPECT_EQ(s.announcementLevel(), 1.0f);
    EXPECT_EQ(log, (CallLog{"engine.setVoiceActivated(false)", "engine.setMasterLevel(1)",
                            "engine.setAnnouncementLevel(1)", "engine.setDucking(0.7)"}));
    log.clear();
    s.start(QStringLiteral("127.0.0.1:7700"));
    // A party's bad level is handled differently from the two above: no default is pushed in its
    // place, and the engine keeps whatever level it has for that party.
    engine->next.parties = {party("stage", "Stage")};
    tick();
    for (const std::string& call : log)
        EXPECT_EQ(call.rfind("engine.setPartyLevel", 0), std::string::npos) << call;
}

// Storing and pushing do not depend on a change, but the signal does. Assigning the default once
// therefore writes it into the settings, where before there was no entry.
TEST_F(DirectorStationTest, EveryAssignmentStoresAndPushesButOnlyChangesNotify) {
    auto& s = make();
    QSignalSpy duckSpy(&s, &DirectorStation::duckProgramChanged);
    QSignalSpy nameSpy(&s, &DirectorStation::nameChanged);
    s.setDuckProgram(true);  // equal to the current value
    EXPECT_EQ(duckSpy.count(), 0);
    // The fallback passed here is false, the opposite of the assigned value, so true can come from
    // a stored entry alone.
    EXPECT_TRUE(defaults.boolValue("directorDuckProgram", false));
    EXPECT_EQ(log, CallLog{"engine.setDucking(0.7)"});
    s.setDuckProgram(false);
    EXPECT_EQ(duckSpy.count(), 1);
    EXPECT_EQ(log.back(), "engine.setDucking(0)");

    s.setName(QStringLiteral("Director"));
    EXPECT_EQ(nameSpy.count(), 0);
    EXPECT_EQ(defaults.stringValue("directorName"), QStringLiteral("Director"));

    s.setMasterLevel(0.5f);
    s.setAnnouncementLevel(-1.0f);  // passed on unclamped; the engine takes it as 0
    s.setVoiceActivated(true);
    EXPECT_DOUBLE_EQ(defaults.doubleValue("directorMasterLevel", 0), 0.5);
    EXPECT_DOUBLE_EQ(defaults.doubleValue("directorAnnouncementLevel", 0), -1.0);
    EXPECT_TRUE(defaults.boolValue("directorVoiceActivated", false));
    // The last three entries are compared, as earlier assignments in this test are in the log
    // already. They must come in the order of the three setters above.
    EXPECT_EQ(CallLog(log.end() - 3, log.end()),
              (CallLog{"engine.setMasterLevel(0.5)", "engine.setAnnouncementLevel(-1)",
                       "engine.setVoiceActivated(true)"}));
}

// --- Lifecycle ---

TEST_F(DirectorStationTest, StartConnectsOnceAsDirectorAndTicks) {
    auto& s = make();
    s.setName(QStringLiteral("Sam"));
    log.clear();
    QSignalSpy timerSpy(&s, &DirectorStation::timerChanged);
    s.start(QStringLiteral("127.0.0.1:7700"));
    // The second start finds the station running and does nothing: the log below holds one of each
    // call and the timer signal came once.
    s.start(QStringLiteral("127.0.0.1:7700"));
    // Audio comes before the connection, so audio that fails leaves no join to take back. The
    // engine's handle is passed along to tie the audio to this very engine.
    EXPECT_EQ(
        log, (CallLog{"audio.start(" + std::to_string(engine->handle) + ")", "engine.setRoute(Mac)",
                      "engine.connect(127.0.0.1:7700,Sam,Director,-,-)",
                      "notifications.requestAuthorization"}));
    ASSERT_NE(s.timer(), nullptr);
    EXPECT_EQ(timerSpy.count(), 1);
    ASSERT_EQ(timers->entries.size(), 1u);
    // The tick runs twenty times a second, which is why unchanged snapshots must not notify
    // observers.
    EXPECT_EQ(timers->entries[0]->interval, 50ms);
    tick();
    // One tick takes exactly one snapshot, so everything a tick does is judged from the same state
    // of the engine.
    EXPECT_EQ(engine->snapshotsTaken, 1);
    EXPECT_TRUE(s.snapshot().has_value());
}

// A failure other than a missing headset stops the start altogether: there is no timer, so nothing
// retries by itself and the user has to start again.
TEST_F(DirectorStationTest, FailedAudioLeavesTheStationIdleAndTheNextStartTriesAgain) {
    auto& s = make();
    audio->failure = QStringLiteral("Audio start failed (-1)");
    s.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(s.error(), QStringLiteral("Audio start failed (-1)"));
    EXPECT_EQ(s.timer(), nullptr);
    EXPECT_EQ(timers->live(), 0);
    EXPECT_TRUE(entriesStartingWith("engine.connect").empty());

    audio->failure.reset();
    // The spy is made after the first failure, so its single count is the error being cleared by
    // the successful start.
    QSignalSpy errorSpy(&s, &DirectorStation::errorChanged);
    s.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_EQ(errorSpy.count(), 1);
    EXPECT_NE(s.timer(), nullptr);
    EXPECT_EQ(entriesStartingWith("audio.start").size(), 2u);
    EXPECT_EQ(entriesStartingWith("engine.connect").size(), 1u);
}

// An engine reconnects by itself after a lost connection, but not after it gave up (refused, or
// lost before its audio ever connected): a new server gets it back without a stop, so nothing of
// the run is lost.
TEST_F(DirectorStationTest, RejoinConnectsAgainOnlyAnEngineThatGaveUpAndKeepsTheRun) {
    // `rejoin` is offered to the station in every state this test can reach. It connects in just
    // one of them, the failed status, and must leave the rest alone so that a join already under
    // way is not doubled.
    auto& s = make();
    s.rejoin(QStringLiteral("127.0.0.1:7700"));  // idle: nothing to rejoin
    EXPECT_TRUE(log.empty());

    s.start(QStringLiteral("127.0.0.1:7700"));
    s.rejoin(QStringLiteral("127.0.0.1:7700"));  // no snapshot yet: the start's join goes on
    engine->next.parties = {party("stage", "Stage")};
    engine->next.messages = {message(3, "Ana", "Hi", std::nullopt, false, 9)};
    for (const ConnectionStatus& status :
         {ConnectionStatus{ConnectionStatus::connecting{}},
          ConnectionStatus{ConnectionStatus::connected{}},
          ConnectionStatus{ConnectionStatus::reconnecting{1, "connection reset"}},
          ConnectionStatus{ConnectionStatus::waiting{2}}}) {
        // The tick is needed before each `rejoin`: the station decides by the status in its last
        // snapshot, not by asking the engine at that moment.
        engine->next.status = status;
        tick();
        s.rejoin(QStringLiteral("127.0.0.1:7700"));
    }
    // Gives the run something to lose. The latched key, the listened parties, the last message
    // seen and the reply target must all be there after the rejoin.
    s.toggleTalk("stage");
    ASSERT_EQ(engine->holds, 1);
    ASSERT_EQ(entriesStartingWith("engine.connect").size(), 1u);

    engine->next.status = {ConnectionStatus::failed{"connection reset", std::nullopt}};
    tick();
    log.clear();
    s.rejoin(QStringLiteral("127.0.0.1:7700"));
    // The single entry proves that the audio was not restarted, nothing was stopped and no keys
    // were sent again.
    EXPECT_EQ(log, CallLog{"engine.connect(127.0.0.1:7700,Director,Director,-,-)"});
    EXPECT_EQ(engine->holds, 2) << "the new join waits for the application's word";
    EXPECT_NE(s.timer(), nullptr);
    EXPECT_EQ(s.talk(), std::set<std::string>{"stage"});
    EXPECT_EQ(s.listen(), std::set<std::string>{"stage"});
    // Had this gone back to 0, message 3 would count as new at the next tick and be spoken a
    // second time.
    EXPECT_EQ(s.lastMessageSeen(), 3u);
    EXPECT_TRUE(s.messageTarget().has_value());
}

// --- The headset going and coming back ---

TEST_F(DirectorStationTest, StartedWithNoHeadsetItJoinsSaysSoAndTakesTheHeadsetWhenItComes) {
    auto& s = make();
    // A missing headset is not treated like a failed audio start: the station joins the server and
    // ticks anyway, and the tick is what looks for the headset later.
    audio->noHeadset = true;
    s.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(s.error(), DirectorStation::headsetGone);
    EXPECT_FALSE(s.audioRunning());
    EXPECT_NE(s.timer(), nullptr);
    EXPECT_EQ(entriesStartingWith("engine.connect").size(), 1u);

    // The try made by the start counts as the first one, so the next is due 2 s after it. In total
    // there are three audio starts, at 0, 2 and 4 s, and a single connection.
    clock->advance(2s);
    tick();
    EXPECT_EQ(entriesStartingWith("audio.start").size(), 2u);
    EXPECT_EQ(s.error(), DirectorStation::headsetGone);

    audio->noHeadset = false;
    clock->advance(2s);
    tick();
    EXPECT_EQ(entriesStartingWith("audio.start").size(), 3u);
    EXPECT_TRUE(s.audioRunning());
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_EQ(entriesStartingWith("engine.connect").size(), 1u);
}

TEST_F(DirectorStationTest, AHeadsetThatGoesIsReportedAndStartedAgainKeepingTheRun) {
    auto& s = started();
    engine->next.parties = {party("stage", "Stage"), party("foh", "FOH")};
    tick();
    s.toggleTalk("foh");
    ASSERT_TRUE(s.audioRunning());
    ASSERT_EQ(s.error(), std::nullopt);
    // Copies, not references, so that they keep the values from before the loss for the comparison
    // at the end.
    const auto talk = s.talk();
    const auto listen = s.listen();
    QSignalSpy errorSpy(&s, &DirectorStation::errorChanged);
    QSignalSpy audioSpy(&s, &DirectorStation::audioRunningChanged);
    log.clear();

    // Unplugged: the next tick stops the dead audio and says so; the engine stays on the server.
    audio->lost = true;
    tick();
    // The tick that notices the loss stops the audio but does not start it again. The first new
    // try waits the full 2 s.
    EXPECT_EQ(entriesStartingWith("audio."), std::vector<std::string>{"audio.stop"});
    EXPECT_FALSE(s.audioRunning());
    EXPECT_EQ(s.error(),
              QStringLiteral("No audio from the headset. Check it's plugged in and on."));
    EXPECT_EQ(errorSpy.count(), 1);
    EXPECT_EQ(audioSpy.count(), 1);
    EXPECT_NE(s.timer(), nullptr);

    // Tried again every 2 s; an attempt that fails keeps saying the headset is gone.
    audio->failure = QStringLiteral("Audio initialize failed (-5)");
    // The edge is checked on both sides: at 1999 ms nothing is tried, and at 2000 ms one start
    // goes out.
    clock->advance(1999ms);
    tick();
    EXPECT_TRUE(entriesStartingWith("audio.start").empty());
    clock->advance(1ms);
    tick();
    EXPECT_EQ(entriesStartingWith("audio.start").size(), 1u);
    EXPECT_EQ(s.error(), DirectorStation::headsetGone);
    // The failed try has its own error text, but the station goes on showing the headset message.
    // The text does not change, so observers hear nothing.
    EXPECT_EQ(errorSpy.count(), 1);
    // The wait is counted from the last try and not from the loss, so a further 1999 ms is again
    // too early.
    clock->advance(1999ms);
    tick();
    EXPECT_EQ(entriesStartingWith("audio.start").size(), 1u);

    // Back: the audio starts on the same engine, the error goes, and nothing else restarts.
    audio->failure.reset();
    clock->advance(1ms);
    tick();
    // Two starts since the log was cleared, the failed one and this one, both with the same
    // handle. The engine was never replaced, which is why its connection and keys did not need
    // sending again.
    EXPECT_EQ(entriesStartingWith("audio.start"),
              std::vector<std::string>(2, "audio.start(" + std::to_string(engine->handle) + ")"));
    EXPECT_TRUE(s.audioRunning());
    EXPECT_EQ(s.error(), std::nullopt);
    // One signal for the audio going and one for it coming back. The failed try between them
    // changed nothing.
    EXPECT_EQ(audioSpy.count(), 2);
    EXPECT_EQ(s.talk(), talk);
    EXPECT_EQ(s.listen(), listen);
    EXPECT_TRUE(entriesStartingWith("engine.disconnect").empty());
    EXPECT_TRUE(entriesStartingWith("engine.connect").empty());
    EXPECT_TRUE(entriesStartingWith("engine.setKeys").empty());
    EXPECT_TRUE(entriesStartingWith("announcer.stop").empty());

    // And it is watched again.
    audio->lost = true;
    tick();
    EXPECT_EQ(s.error(), DirectorStation::headsetGone);
}

// Breaks that recur are said, however far apart within a minute, and why; one alone is a moment.
TEST_F(DirectorStationTest, AMicrophoneThatBreaksUpAgainIsSaidWithItsCauseUntilItStopsForAWhile) {
    // One way for the microphone to break up, repeated at a fixed distance. `said` is false when
    // the breaks lie more than a minute apart, and `stands` depends on the cause: 3 s for pieces
    // that are too large, 15 s for audio that was held up.
    struct Case {
        const char* name;
        std::chrono::milliseconds apart;
        bool heldUp;  // else the server's pieces are larger than the audio carries
        bool said;
        // How long after the last break the message stands.
        std::chrono::milliseconds stands;
    };
    const Case cases[] = {
        {"a source handing over 2 s at a time", 2000ms, false, true, 3000ms},
        {"a server's large cycles", 170ms, false, true, 3000ms},
        {"a computer holding the audio up every 10 s", 10s, true, true, 15000ms},
        {"every 40 s", 40s, true, true, 15000ms},
        {"a hitch every two minutes", 120s, true, false, 0ms},
    };
    // Each case starts a new station over new fakes, so break counts and the clock begin afresh
    // and no earlier case can make the first break look like a second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = started();
        tick();
        // Counts changes in both directions. With breaks 40 s apart and a 15 s hold, breaks two to
        // five each raise the message and it falls after breaks two, three and four: 4 + 3 = 7.
        // With breaks closer together than the hold it is raised once and stays.
        QSignalSpy lateSpy(&s, &DirectorStation::microphoneLateChanged);
        log.clear();
        const QString sentence =
            c.heldUp ? DirectorStation::microphoneHeldUp : DirectorStation::microphoneTooLate;
        const auto breakOnce = [&] {
            (c.heldUp ? audio->breaks.heldUp : audio->breaks.oversized) += 1;
            // The counters are running totals, so a break is a rise since the tick before. Without
            // this tick, two breaks would be seen together.
            tick();
        };
        // Once is a moment.
        breakOnce();
        EXPECT_FALSE(s.microphoneLate());
        EXPECT_EQ(s.error(), std::nullopt);
        // Again and again: said from the second break on, without a pause between breaks a few
        // seconds apart.
        for (int i = 0; i < 4; ++i) {
            for (auto waited = 50ms; waited <= c.apart; waited += 50ms) {
                clock->advance(50ms);
                tick();
                // `i == 0` is the gap after the first, lone break, where nothing is said. In later
                // gaps the message stands while less than the hold has passed: with 15 s it is
                // still there at 14950 ms and gone at 15000 ms.
                ASSERT_EQ(s.microphoneLate(), c.said && i > 0 && waited < c.stands)
                    << "break " << i << ", " << waited.count() << " ms after";
            }
            breakOnce();
            ASSERT_EQ(s.microphoneLate(), c.said);
            ASSERT_EQ(s.error(), c.said ? std::optional(sentence) : std::nullopt);
        }
        // Said once for good, or at each of the last three breaks and given way after each.
        EXPECT_EQ(lateSpy.count(), !c.said ? 0 : c.apart < c.stands ? 1 : 7);
        // Nothing is restarted for it: a new stream would be handed over the same way.
        EXPECT_TRUE(entriesStartingWith("audio.").empty());
        EXPECT_TRUE(s.audioRunning());
        if (c.said) {
            // The breaks stop: said until the hold after the last one.
            clock->advance(c.stands - 50ms);
            // 50 ms short of the hold the message must still stand. The next step lands exactly on
            // the hold, and there it must go.
            tick();
            EXPECT_TRUE(s.microphoneLate());
            clock->advance(50ms);
            tick();
            EXPECT_FALSE(s.microphoneLate());
            EXPECT_EQ(s.error(), std::nullopt);
        }
    }
}

TEST_F(DirectorStationTest, TheMessageFollowsTheCauseAndGivesWayToAGoneHeadset) {
    auto& s = started();
    tick();
    // Both breaks arrive within one tick, and that is enough: breaks are counted, not ticks that
    // saw one.
    audio->breaks.oversized = 2;
    tick();
    ASSERT_TRUE(s.microphoneLate());
    EXPECT_EQ(s.error(), DirectorStation::microphoneTooLate);
    clock->advance(1s);
    // A single break of the other kind changes the sentence at once, because the earlier breaks
    // already count as a recurrence. The text names the latest cause.
    audio->breaks.heldUp = 1;
    tick();
    EXPECT_EQ(s.error(), DirectorStation::microphoneHeldUp);

    // A headset that goes while the microphone breaks up is said as gone.
    audio->lost = true;
    // The breakup state is dropped along with the audio, so one error is shown and not two
    // competing ones.
    tick();
    EXPECT_FALSE(s.microphoneLate());
    EXPECT_EQ(s.error(), DirectorStation::headsetGone);

    // The audio started again counts its breaks afresh.
    clock->advance(5s);
    // Five seconds are well past the 2 s retry gap, so this tick starts the audio again.
    tick();
    ASSERT_TRUE(s.audioRunning());
    EXPECT_FALSE(s.microphoneLate());
    // Had the old breaks still counted, this first one would be said at once. Had the old total of
    // 2 been kept, neither 1 nor 2 would look like a rise and the message below would not come.
    audio->breaks.oversized = 1;
    tick();
    EXPECT_FALSE(s.microphoneLate());
    audio->breaks.oversized = 2;
    tick();
    EXPECT_TRUE(s.microphoneLate());
    s.stop();
    EXPECT_FALSE(s.microphoneLate());
}

TEST_F(DirectorStationTest, AMicrophoneThatBringsNothingIsSaidUntilItBringsSomethingAgain) {
    // The server keeps the stream while its source has stopped: the headset plays on, and the
    // crew hear nothing of the director.
    auto& s = started();
    tick();
    // A lone break is put in first to show that what follows comes from the silence and not from
    // recurring breaks.
    audio->breaks.heldUp = 1;  // its first moments are one break, not said
    tick();
    EXPECT_FALSE(s.microphoneLate());
    audio->breaks.silent = true;
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_TRUE(s.audioRunning());
        EXPECT_TRUE(s.microphoneLate()) << "shown live";
        // The error is the same as for a headset that has gone, while `audioRunning` stays true.
        // Code that needs to know whether the audio runs must ask that and not the error text.
        EXPECT_EQ(s.error(), DirectorStation::headsetGone);
        // Three minutes pass over the loop, far beyond either hold. Silence is a state that lasts
        // while the audio reports it, so it does not time out, and it ends at the first tick that
        // finds it over.
        clock->advance(60s);
    }
    audio->breaks.silent = false;
    tick();
    EXPECT_FALSE(s.microphoneLate());
    EXPECT_EQ(s.error(), std::nullopt);

    // A headset that goes meanwhile is said as gone, as ever.
    audio->breaks.silent = true;
    tick();
    audio->lost = true;
    tick();
    EXPECT_FALSE(s.audioRunning());
    EXPECT_EQ(s.error(), DirectorStation::headsetGone);
}

TEST_F(DirectorStationTest, HealthyAudioIsLeftAloneAndAStopEndsTheWatch) {
    auto& s = started();
    // A hundred ticks of 50 ms make 5 s, more than two retry gaps, so a station that restarted
    // healthy audio on a schedule would be caught.
    for (int i = 0; i < 100; ++i) {
        clock->advance(50ms);
        tick();
    }
    EXPECT_TRUE(entriesStartingWith("audio.").empty());
    EXPECT_TRUE(s.audioRunning());

    audio->lost = true;
    tick();
    ASSERT_FALSE(s.audioRunning());
    s.stop();
    EXPECT_FALSE(s.audioRunning());
    // Stopping ends the retries but leaves the reason on screen. The next successful start clears
    // it.
    EXPECT_EQ(s.error(), DirectorStation::headsetGone);  // kept until the next start
    clock->advance(10s);
    timers->fire();  // no timer is left to run a retry
    EXPECT_EQ(entriesStartingWith("audio.start").size(), 0u);

    s.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_TRUE(s.audioRunning());
}

TEST_F(DirectorStationTest, StopOnAnIdleStationIsSafe) {
    auto& s = make();
    s.stop();
    // An idle stop goes through the full sequence and not an early return, so stopping twice, or
    // before a start, leaves the same clean state.
    EXPECT_EQ(log, (CallLog{"engine.disconnect", "audio.stop", "announcer.stop",
                            "engine.clearMessages", "notifications.clearSignals"}));
    EXPECT_EQ(s.timer(), nullptr);
}

TEST_F(DirectorStationTest, StopResetsTheRunButKeepsSelectionSpaceAndSettings) {
    auto& s = started();
    engine->next.parties = {party("stage", "Stage"), party("foh", "FOH")};
    engine->next.messages = {message(4, "Ana", "Hi", std::nullopt, false, 9)};
    engine->next.incoming = {signal(1, false, "Ana")};
    tick();
    // Holding space latches the selected party, which gives the stop a talk key to clear.
    // Afterwards space still counts as held although no key is on.
    s.setSpaceHeld(true);
    ASSERT_EQ(s.selectedParty(), "stage");
    ASSERT_FALSE(s.talk().empty());
    ASSERT_TRUE(s.messageTarget().has_value());
    ASSERT_EQ(s.lastMessageSeen(), 4u);
    ASSERT_FALSE(s.announced().empty());

    s.stop();
    EXPECT_EQ(s.timer(), nullptr);
    EXPECT_EQ(timers->live(), 0);
    EXPECT_FALSE(s.snapshot().has_value());
    EXPECT_TRUE(s.talk().empty());
    EXPECT_TRUE(s.listen().empty());
    // With this reset, the next run treats its first party list as the first again and listens to
    // all of it. For the same reason the applied parties are emptied, so the saved levels and ears
    // are sent once more.
    EXPECT_FALSE(s.listenInitialized());
    EXPECT_TRUE(s.partiesApplied().empty());
    // Back to 0, so messages of the next run are spoken even when their ids start low.
    EXPECT_EQ(s.lastMessageSeen(), 0u);
    EXPECT_FALSE(s.messageTarget().has_value());
    EXPECT_TRUE(s.announced().empty());
    EXPECT_EQ(s.selectedParty(), "stage");
    EXPECT_TRUE(s.spaceHeld());
    EXPECT_FALSE(audio->running);
    EXPECT_EQ(log.back(), "notifications.clearSignals");
}

TEST_F(DirectorStationTest, TickRunsMessagesThenSignalsThenFirstPartiesThenSavedSettings) {
    defaults.setValue("directorLevel.party.stage", 0.5f);
    started();
    engine->next.parties = {party("stage", "Stage")};
    engine->next.messages = {message(1, "Ana", "Ready?")};
    engine->next.incoming = {signal(2, true, "Bo")};
    tick();
    // This order is fixed for a single tick: messages, then signals, then the first keys, then
    // saved levels. The sender alone is named in both sentences, because neither the message nor
    // the call belongs to a party.
    EXPECT_EQ(log, (CallLog{"announcer.enqueue(ping:Ana: Ready?)", "announcer.processNext",
                            "announcer.enqueue(call:Call from Bo)", "announcer.processNext",
                            "notifications.post(2)", "engine.setKeys([],[stage])",
                            "engine.setPartyLevel(stage,0.5)"}));
}

TEST_F(DirectorStationTest, AnUnchangedSnapshotNotifiesNoObserver) {
    auto& s = started();
    engine->next.parties = {party("stage", "Stage")};
    QSignalSpy spy(&s, &DirectorStation::snapshotChanged);
    tick();
    // The same snapshot is taken again and compared by value. Without that comparison, observers
    // would redraw at every tick.
    tick();
    tick();
    EXPECT_EQ(spy.count(), 1);
    engine->next.voxOpen = true;
    tick();
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(DirectorStationTest, IncomingChangesOnlyWhenTheWaitingCallsOrPingsDo) {
    auto& s = started();
    QSignalSpy spy(&s, &DirectorStation::incomingChanged);
    engine->next.parties = {party("stage", "Stage")};
    tick();
    // The snapshot itself did change here, from none to one with a party, yet nothing is waiting
    // before or after. The signal follows the waiting list and not the snapshot.
    EXPECT_EQ(spy.count(), 0) << "a first snapshot without calls or pings changes nothing waiting";

    engine->next.incoming = {signal(1, false, "Ana")};
    tick();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(s.incomingPings().size(), 1u);

    // Other parts of the snapshot change while the ping waits: no redraw for the icon.
    engine->next.voxOpen = true;
    tick();
    EXPECT_EQ(spy.count(), 1);

    engine->next.incoming = {signal(1, false, "Ana"), signal(2, true, "Bo")};
    tick();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(s.incomingCalls().size(), 1u);

    // Stopping drops the snapshot and with it everything waiting; an idle stop again does not.
    s.stop();
    EXPECT_EQ(spy.count(), 3);
    EXPECT_TRUE(s.incomingCalls().empty());
    s.stop();
    // The first stop emptied a list with two signals in it and was the third change. The second
    // stop finds it empty already.
    EXPECT_EQ(spy.count(), 3);
}

// --- Derived values ---

TEST_F(DirectorStationTest, DerivedValuesReadTheSnapshot) {
    auto& s = started();
    EXPECT_FALSE(s.hasCallActivity());
    // With no snapshot to look in, the id itself is made readable by a capital on each part
    // between hyphens. A message target is treated differently: it shows the bare id, as in
    // "stage" below.
    EXPECT_EQ(s.partyName(std::string("front-of-house")), "Front-Of-House");
    EXPECT_EQ(s.partyName(std::nullopt), std::nullopt);
    EXPECT_EQ(s.targetName(DirectorStation::MessageTarget::forStation(3)), "Someone who left");
    EXPECT_EQ(s.targetName(DirectorStation::MessageTarget::forParty("stage")), "stage");

    StationState me = crewStation(1, "Director");
    me.isMe = true;
    // A feed is a station in the engine's list that carries program sound. It must not appear
    // among the crew, so from the director, this feed and Ana, just Ana is left.
    StationState feed = crewStation(2, "Program");
    feed.feed = true;
    feed.talking = {"program"};
    feed.meter = 0.4f;
    engine->next.parties = {party("stage", "Stage crew"), party("program", "Program", true)};
    engine->next.stations = {me, feed, crewStation(3, "Ana")};
    engine->next.outgoing = OutgoingCall{"Ana", {OutgoingCallState::placing{}}};
    tick();
    EXPECT_TRUE(s.hasCallActivity());
    ASSERT_EQ(s.crewParties().size(), 1u);
    EXPECT_EQ(s.crewParties()[0].id, "stage");
    ASSERT_EQ(s.programParties().size(), 1u);
    EXPECT_EQ(s.programParties()[0].id, "program");
    ASSERT_EQ(s.crew().size(), 1u);
    EXPECT_EQ(s.crew()[0].name, "Ana");
    // The level is found through the feed that talks on the asked party. Nothing feeds "stage", so
    // its meter is 0 and not an error.
    EXPECT_FLOAT_EQ(s.feedMeter("program"), 0.4f);
    EXPECT_EQ(s.feedMeter("stage"), 0.0f);
    EXPECT_EQ(s.partyName(std::string("program")), "Program");
    EXPECT_EQ(s.targetName(DirectorStation::MessageTarget::forStation(3)), "Ana");
    EXPECT_EQ(s.targetName(DirectorStation::MessageTarget::forParty("stage")), "Stage crew");
}

// --- Calls and pings ---

TEST_F(DirectorStationTest, ARingingCallIsSpokenThreeTimesTenSecondsApartAndNotifiedOnce) {
    auto& s = started();
    engine->next.parties = {party("stage", "Stage crew")};
    engine->next.incoming = {signal(5, true, "Ana", "stage", "Camera 2")};
    // Each step advances the clock and then ticks, so the times add up to 0, 9999, 10000, 15000,
    // 20000, 30000 and 90000 ms. Speech falls at 0, 10000 and 20000, and then the limit of three
    // holds.
    const std::vector<std::pair<std::chrono::milliseconds, std::size_t>> steps = {
        {0ms, 1},     {9999ms, 1},  {1ms, 2},  // 10 s after the first
        {5000ms, 2},  {5000ms, 3},             // 20 s
        {10000ms, 3}, {60000ms, 3},            // never a fourth
    };
    for (const auto& [advance, expectedSpoken] : steps) {
        clock->advance(advance);
        tick();
        EXPECT_EQ(announcer->spoken.size(), expectedSpoken) << "after " << advance.count();
    }
    // The party's name comes from the party list, not from the id "stage". The role is left out of
    // the speech and shown in the notification's second line.
    for (const auto& text : announcer->spoken) EXPECT_EQ(text, "call:Call from Ana, Stage crew");
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0],
              (testing::FakeSignalNotifier::Posted{5, true, QStringLiteral("Call from Ana"),
                                                   QStringLiteral("Stage crew · Camera 2")}));
    // The count stays with the ringing call and stops further speech. It is kept by signal id, so
    // it has to go when the signal goes.
    EXPECT_EQ(s.announced().at(5).count, 3);
}

TEST_F(DirectorStationTest, APingIsSpokenOnceHoweverLongItWaits) {
    started();
    engine->next.incoming = {signal(8, false, "Ana", std::nullopt, "Camera 2")};
    // Five ticks spread over 40 s, during which a call would have been spoken three times.
    for (int i = 0; i < 5; ++i) {
        tick();
        clock->advance(10s);
    }
    EXPECT_EQ(announcer->spoken, std::vector<std::string>{"ping:Ana needs you"});
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].title, QStringLiteral("Ana needs you"));
    EXPECT_EQ(notifier->posted[0].body, QStringLiteral("Camera 2"));
}

TEST_F(DirectorStationTest, VanishedSignalsRemoveTheirNotificationAndOnlyTheLastCallStopsSpeech) {
    started();
    engine->next.incoming = {signal(1, true, "Ana"), signal(2, true, "Bo"), signal(3, false, "Cy")};
    tick();
    log.clear();

    // One call has gone but another still rings, so speech is left running: it may be about the
    // call that remains.
    engine->next.incoming = {signal(2, true, "Bo"), signal(3, false, "Cy")};
    tick();
    EXPECT_EQ(log, CallLog{"notifications.remove(signal-1)"});

    log.clear();
    engine->next.incoming = {signal(2, true, "Bo")};
    tick();
    EXPECT_EQ(log, CallLog{"notifications.remove(signal-3)"});  // a ping leaves speech alone

    log.clear();
    // The last call goes in the same tick as a new ping comes. The stop has to be logged before
    // the ping is queued, or it would cut off the new announcement along with the old.
    engine->next.incoming = {signal(4, false, "Dee")};
    tick();
    EXPECT_EQ(log, (CallLog{"notifications.remove(signal-2)", "announcer.stop",
                            "announcer.enqueue(ping:Dee needs you)", "announcer.processNext",
                            "notifications.post(4)"}));
}

TEST_F(DirectorStationTest, ASignalThatComesBackUnderItsIdCountsAsNew) {
    started();
    engine->next.incoming = {signal(1, false, "Ana")};
    tick();
    // The tick without the signal is what makes the station forget it. If the id never left the
    // list, the second appearance would count as the same ping still waiting.
    engine->next.incoming = {};
    tick();
    engine->next.incoming = {signal(1, false, "Ana")};
    tick();
    EXPECT_EQ(announcer->spoken.size(), 2u);
    EXPECT_EQ(notifier->posted.size(), 2u);
}

TEST_F(DirectorStationTest, WithTheDirectorWindowKeyACallIsSpokenButNotNotified) {
    started();
    windows->directorKey = true;
    engine->next.incoming = {signal(1, true, "Ana")};
    tick();
    EXPECT_EQ(announcer->spoken.size(), 1u);
    EXPECT_TRUE(notifier->posted.empty());
    windows->directorKey = false;
    // Ana's call is still ringing when the window loses the keyboard, but whether to notify was
    // settled when it arrived. The single notification is for Bo.
    engine->next.incoming = {signal(1, true, "Ana"), signal(2, true, "Bo")};
    tick();
    EXPECT_EQ(notifier->posted.size(), 1u);
}

TEST_F(DirectorStationTest, NotificationActionsReachTheStationThroughItsHandler) {
    auto& s = started();
    // Station 7 is listed and 99 is not, which gives the two call-back cases below a sender who
    // can be reached and one who has left.
    engine->next.stations = {crewStation(7, "Ana")};
    engine->next.incoming = {signal(1, true, "Ana"), signal(2, false, "Ana", std::nullopt, "", 7),
                             signal(3, false, "Gone", std::nullopt, "", 99)};
    tick();
    log.clear();
    ASSERT_TRUE(notifier->handler);
    notifier->handler(1, SignalAction::answer);
    notifier->handler(1, SignalAction::decline);
    notifier->handler(2, SignalAction::callBack);
    notifier->handler(3, SignalAction::callBack);
    notifier->handler(2, SignalAction::dismiss);
    notifier->handler(42, SignalAction::answer);  // no longer waiting: nothing
    // A call back first dismisses the ping and then calls its sender. For ping 3 the dismissal
    // goes out but no call, as station 99 is not listed. Ping 2 can be dismissed again because no
    // tick has yet shown it gone.
    EXPECT_EQ(log, (CallLog{"announcer.stop", "engine.answerCall(1)", "announcer.stop",
                            "engine.declineCall(1)", "engine.dismissPing(2)",
                            "engine.call(station:7,Ana)", "engine.dismissPing(3)",
                            "engine.dismissPing(2)"}));
    // Opening the window does not depend on the signal: it works for an id that is no longer
    // waiting.
    notifier->handler(42, SignalAction::open);
    EXPECT_EQ(windows->shown, 1);

    s.stop();
    // The handler is copied out first because the notifier belongs to the station's parts. A
    // notification can be clicked after the station has gone, so the handler must cope with that.
    auto handler = notifier->handler;
    station.reset();
    handler(1, SignalAction::open);  // the station is gone: nothing happens
}

TEST_F(DirectorStationTest, CallPingAndCueOperationsReachTheEngineAndOnlyAnswersSilenceSpeech) {
    auto& s = started();
    const struct {
        const char* what;
        std::function<void()> operation;
        CallLog expected;
    } cases[] = {
        {"answer", [&] { s.answerCall(1); }, {"announcer.stop", "engine.answerCall(1)"}},
        {"decline", [&] { s.declineCall(1); }, {"announcer.stop", "engine.declineCall(1)"}},
        {"hang up", [&] { s.hangUp("pl-1"); }, {"engine.hangUp(pl-1)"}},
        {"dismiss", [&] { s.dismissPing(2); }, {"engine.dismissPing(2)"}},
        {"cancel", [&] { s.cancelCall(); }, {"engine.cancelCall"}},
        {"ping", [&] { s.ping(10); }, {"engine.ping(station:10)"}},
        {"call", [&] { s.call(10, "Ana"); }, {"engine.call(station:10,Ana)"}},
        {"cue", [&] { s.sendCue("stage", CueKind::standby); }, {"engine.sendCue(stage)"}},
    };
    // The operations share one station and the log is cleared before each, so an expected list
    // holds that operation's calls alone. Answering and declining silence the ringing speech
    // before they reach the engine.
    for (const auto& c : cases) {
        log.clear();
        c.operation();
        EXPECT_EQ(log, c.expected) << c.what;
    }
}

TEST_F(DirectorStationTest, TheHeadsetIsStereoAsTheAudioReportsIt) {
    auto& s = make();
    EXPECT_TRUE(s.headsetIsStereo());
    // The value changes after the station was created and is read again, so the station may not
    // remember the first answer.
    audio->stereo = false;
    EXPECT_FALSE(s.headsetIsStereo());
}

TEST_F(DirectorStationTest, TestAnnouncementCutsOffWhatPlays) {
    // The station has not been started: the test sound needs no connection. The stop comes first,
    // so pressing the button repeatedly does not line up one sentence after another.
    auto& s = make();
    s.testAnnouncement();
    EXPECT_EQ(log, (CallLog{"announcer.stop", "announcer.enqueue(ping:Pemry needs you)",
                            "announcer.processNext"}));
}

// --- Typed messages ---

TEST_F(DirectorStationTest, MessagesAreSpokenOnceAndTheFirstSetsTheReplyTarget) {
    auto& s = started();
    engine->next.parties = {party("stage", "Stage crew")};
    engine->next.messages = {message(1, "Me", "Go", "stage", true),
                             message(2, "Ana", "Ready?", "stage"),
                             message(3, "Bo", "Here", std::nullopt, false, 12)};
    // The second tick sees the same three messages and must stay silent. The director's own
    // message 1 is not spoken at all, yet it still counts as seen.
    tick();
    tick();
    EXPECT_EQ(announcer->spoken,
              (std::vector<std::string>{"ping:Ana, Stage crew: Ready?", "ping:Bo: Here"}));
    EXPECT_EQ(s.lastMessageSeen(), 3u);
    EXPECT_EQ(s.messageTarget(), DirectorStation::MessageTarget::forParty("stage"));

    // An older id listed after a newer one is never spoken.
    engine->next.messages.push_back(message(2, "Late", "x"));
    // This message names a party that is not in the list. It is spoken with the sender alone,
    // where a known party's name would have followed.
    engine->next.messages.push_back(message(4, "Cy", "Hi", "gone"));
    tick();
    EXPECT_EQ(announcer->spoken.back(), "ping:Cy: Hi");
    EXPECT_EQ(announcer->spoken.size(), 3u);
}

TEST_F(DirectorStationTest, ReplyTargetFollowsPartyThenPeerThenSender) {
    auto& s = started();
    engine->next.parties = {party("stage", "Stage"), party("program", "Program", true)};
    tick();
    using T = DirectorStation::MessageTarget;
    // A message the director sent to one person. The person to write to again is then its `peer`,
    // 5, and not its sender, who is the director.
    TextMessage mineDirect = message(1, "Me", "x", std::nullopt, true, 1);
    mineDirect.peer = 5;
    const std::vector<std::pair<TextMessage, T>> cases = {
        {message(1, "Ana", "x", "stage", false, 7), T::forParty("stage")},
        {message(1, "Ana", "x", "program", false, 7), T::forStation(7)},
        {message(1, "Ana", "x", "gone", false, 7), T::forStation(7)},
        {mineDirect, T::forStation(5)},
        {message(1, "Me", "x", std::nullopt, true, 1), T::forStation(1)},
    };
    // A crew party in the list comes first. A program party or an unknown one is passed over for
    // the sender, as the director does not write to program. An own message without a peer falls
    // back to its sender's number.
    for (const auto& [m, expected] : cases) EXPECT_EQ(s.replyTarget(m), expected);
}

TEST_F(DirectorStationTest, SendMessageTrimsDefaultsToTheFirstCrewPartyAndIgnoresBlankText) {
    auto& s = started();
    engine->next.status = {ConnectionStatus::connected{}};
    tick();
    // The returned text is a reason why the message stayed unsent. No text means there is nothing
    // to tell the user, which covers both a sent message and one with nobody or nothing to send.
    EXPECT_EQ(s.sendMessage(QStringLiteral("Rolling")), std::nullopt);  // no parties yet: nothing
    EXPECT_TRUE(entriesStartingWith("engine.sendText").empty());

    engine->next.parties = {party("program", "Program", true), party("stage", "Stage crew")};
    tick();
    EXPECT_EQ(s.sendMessage(QStringLiteral("   \n ")), std::nullopt);
    // Blank text is turned away before a target is chosen, so it does not leave the first party
    // selected as a side effect.
    EXPECT_FALSE(s.messageTarget().has_value());
    EXPECT_EQ(s.sendMessage(QStringLiteral("  Rolling\n")), std::nullopt);
    // The program party is first in the list and is skipped. The default chosen at sending is then
    // kept as the target.
    EXPECT_EQ(s.messageTarget(), DirectorStation::MessageTarget::forParty("stage"));
    s.setMessageTarget(DirectorStation::MessageTarget::forStation(9));
    EXPECT_EQ(s.sendMessage(QStringLiteral("You there?")), std::nullopt);
    // A station missing from the list is still sent to by its number, and the placeholder name is
    // what goes along. The text arrives without the spaces and the line break around it.
    EXPECT_EQ(entriesStartingWith("engine.sendText"),
              (std::vector<std::string>{"engine.sendText(party:stage,Stage crew,Rolling)",
                                        "engine.sendText(station:9,Someone who left,You there?)"}));
}

// The engine lists a message as sent whatever its connection, and drops what it can't send: the
// station sends nothing it isn't connected for, says why, and leaves the target as it was.
TEST_F(DirectorStationTest, AMessageIsNotSentWhileTheStationIsNotConnectedAndSaysWhy) {
    auto& s = started();
    const auto stage = DirectorStation::MessageTarget::forParty("stage");
    // Both rounds matter: without a target, a refused message must not pick the default party, and
    // with one it must not drop it.
    for (const bool targetChosen : {false, true}) {
        s.setMessageTarget(targetChosen ? std::optional(stage) : std::nullopt);
        // Before the first snapshot, and on every status but connected.
        EXPECT_EQ(s.sendMessage(QStringLiteral("Rolling")), DirectorStation::messageNotSent);
        for (const ConnectionStatus& status :
             {ConnectionStatus{ConnectionStatus::idle{}},
              ConnectionStatus{ConnectionStatus::connecting{}},
              ConnectionStatus{ConnectionStatus::reconnecting{2, "connection reset"}},
              ConnectionStatus{ConnectionStatus::waiting{4}},
              ConnectionStatus{ConnectionStatus::failed{"connection refused", std::nullopt}}}) {
            // A party is there to write to in each round, so the refusal can come from the status
            // alone and not from a missing target.
            engine->next.parties = {party("stage", "Stage crew")};
            engine->next.status = status;
            tick();
            EXPECT_FALSE(s.connected());
            EXPECT_EQ(s.sendMessage(QStringLiteral("Rolling")), DirectorStation::messageNotSent)
                << status.value.index();
            EXPECT_EQ(s.messageTarget(), targetChosen ? std::optional(stage) : std::nullopt);
            // Blank text is nothing to send, connected or not.
            EXPECT_EQ(s.sendMessage(QStringLiteral(" \t")), std::nullopt);
        }
    }
    EXPECT_TRUE(entriesStartingWith("engine.sendText").empty());
    EXPECT_EQ(
        DirectorStation::messageNotSent,
        QStringLiteral(
            "Not sent: you're not connected to the media server. Send it again once you are."));

    engine->next.status = {ConnectionStatus::connected{}};
    tick();
    EXPECT_TRUE(s.connected());
    EXPECT_EQ(s.sendMessage(QStringLiteral("Rolling")), std::nullopt);
    EXPECT_EQ(entriesStartingWith("engine.sendText"),
              std::vector<std::string>{"engine.sendText(party:stage,Stage crew,Rolling)"});
}

// --- Message targets across a server that starts again ---

// A server that starts again numbers the stations afresh in the order they come back: the
// director's target follows the person it named, by name and role, or there is none and the
// station says why; nothing written to one person goes to another, nor to the first party.
TEST_F(DirectorStationTest, AfterARestartADraftReachesTheSamePersonOrNobodyAndSaysWhy) {
    using T = DirectorStation::MessageTarget;
    // Ben, as Camera, is the target under number 11 before the restart. `back` is who the new
    // server lists, and either `target` or `notice` is set, not both: he is found, or the user is
    // told why he is not.
    struct Case {
        const char* what;
        std::vector<StationState> back;  // as numbered by the new server
        std::optional<T> target;
        std::optional<QString> notice;
    };
    // Ana now holds 11, the number that was Ben's. A station that kept the bare number would send
    // Ben's message to her.
    const StationState anaAs11 = crewStation(11, "Ana", "Camera");
    const StationState cyAs10 = crewStation(10, "Cy", "Stage");
    const Case cases[] = {
        {"Ben back under a new number, Ana under his old one",
         {cyAs10, anaAs11, crewStation(12, "Ben", "Camera")},
         T::forStation(12),
         std::nullopt},
        {"Ben not back yet, Ana under his old number",
         {cyAs10, anaAs11},
         std::nullopt,
         QStringLiteral("Ben is not on; choose who to write to")},
        {"two Bens on as Camera",
         {crewStation(12, "Ben", "Camera"), crewStation(13, "Ben", "Camera"), anaAs11},
         std::nullopt,
         QStringLiteral("More than one Ben is on; choose who to write to")},
        {"a Ben on in another role only",
         {crewStation(11, "Ben", "Stage"), cyAs10},
         std::nullopt,
         QStringLiteral("Ben is not on as Camera; choose who to write to")},
        {"one Ben as Camera, another as Stage",
         {crewStation(10, "Ben", "Stage"), crewStation(14, "Ben", "Camera")},
         T::forStation(14),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& s = started();
        engine->next.parties = {party("stage", "Stage")};
        listed({crewStation(10, "Ana", "Camera"), crewStation(11, "Ben", "Camera"),
                crewStation(12, "Cy", "Stage")});
        // Choosing by number is enough, because the station looks up the name and role behind it
        // while this list still holds.
        s.setMessageTarget(T::forStation(11));
        ASSERT_EQ(s.sendMessage(QStringLiteral("Roll on my go")), std::nullopt);

        serverGone();
        EXPECT_EQ(s.sendMessage(QStringLiteral("Cam 2 wider")), DirectorStation::messageNotSent);
        serverBack();
        listed(c.back);
        // The spy is set after the first list from the new server and before a second tick. A
        // count of 0 shows that the search for Ben is not settled one way and then changed by
        // later ticks.
        QSignalSpy targetSpy(&s, &DirectorStation::messageTargetChanged);
        tick();
        EXPECT_EQ(targetSpy.count(), 0) << "settled at the first snapshot";
        EXPECT_EQ(s.messageTarget(), c.target);
        EXPECT_EQ(s.messageTargetNotice(), c.notice);
        // Sent again once the server is back: to Ben, or to no one and no party, with the reason.
        EXPECT_EQ(s.sendMessage(QStringLiteral("Cam 2 wider")), c.notice);
        // The first entry went out before the restart and must be the sole one where Ben was not
        // found. Otherwise one more follows under his new number, and in no case a message to a
        // party.
        std::vector<std::string> sent{"engine.sendText(station:11,Ben,Roll on my go)"};
        if (c.target)
            sent.push_back("engine.sendText(" + testing::targetText(c.target->signalTarget()) +
                           ",Ben,Cam 2 wider)");
        EXPECT_EQ(entriesStartingWith("engine.sendText"), sent);
        // Quick replies too.
        EXPECT_EQ(s.sendMessage(QStringLiteral("Copy")), c.notice);
        EXPECT_EQ(s.messageTarget(), c.target);
        // Ends the run and empties the log before the next case builds its station.
        s.stop();
        log.clear();
    }
}

// Ben joins once the director is back: the target waits for him, and takes his new number the
// moment he alone is on; no message meanwhile, from anyone, takes his place.
TEST_F(DirectorStationTest, ATargetWaitsForItsPersonAndNoIncomingMessageTakesTheirPlace) {
    using T = DirectorStation::MessageTarget;
    auto& s = started();
    listed({crewStation(10, "Ana", "Camera"), crewStation(11, "Ben", "Camera")});
    s.setMessageTarget(T::forStation(11));
    serverGone();
    serverBack();
    // No tick has run since the word was given. The old number is dropped at that moment, so a
    // message typed before the first new list cannot reach whoever has 11 now.
    EXPECT_EQ(s.messageTarget(), std::nullopt);
    EXPECT_EQ(s.messageTargetNotice(), QStringLiteral("Ben is not on; choose who to write to"));

    listed({crewStation(11, "Ana", "Camera")});
    // Ana writes from 11, the number the target had. Normally the first incoming message sets the
    // reply target, but while the station waits for Ben it may not.
    TextMessage fromAna = message(5, "Ana", "Ready?", std::nullopt, false, 11);
    fromAna.fromRole = "Camera";
    engine->next.messages = {fromAna};
    tick();
    EXPECT_EQ(announcer->spoken.back(), "ping:Ana: Ready?");
    EXPECT_EQ(s.messageTarget(), std::nullopt);
    EXPECT_EQ(s.messageTargetNotice(), QStringLiteral("Ben is not on; choose who to write to"));

    QSignalSpy targetSpy(&s, &DirectorStation::messageTargetChanged);
    // Ben is the one match for his name and role, so the wait ends within this tick, and the
    // target and its notice change together.
    listed({crewStation(11, "Ana", "Camera"), crewStation(15, "Ben", "Camera")});
    EXPECT_EQ(s.messageTarget(), T::forStation(15));
    EXPECT_EQ(s.messageTargetNotice(), std::nullopt);
    EXPECT_EQ(targetSpy.count(), 1);
    EXPECT_EQ(s.sendMessage(QStringLiteral("Go")), std::nullopt);
    EXPECT_EQ(entriesStartingWith("engine.sendText"),
              std::vector<std::string>{"engine.sendText(station:15,Ben,Go)"});

    // The director's own choice ends the wait, "Pick who" as much as a person.
    serverGone();
    serverBack();
    ASSERT_TRUE(s.messageTargetNotice().has_value());
    // Choosing nobody is a choice too. It ends the wait, so the Ben who comes back as number 3
    // below is not picked up.
    s.setMessageTarget(std::nullopt);
    EXPECT_EQ(s.messageTargetNotice(), std::nullopt);
    listed({crewStation(3, "Ben", "Camera")});
    EXPECT_EQ(s.messageTarget(), std::nullopt);
}

// The history's rows keep the numbers of the server they came under: a reply follows the person.
TEST_F(DirectorStationTest, RepliesToMessagesFromBeforeARestartFollowTheirPerson) {
    using T = DirectorStation::MessageTarget;
    auto& s = started();
    engine->next.parties = {party("stage", "Stage")};
    listed({crewStation(10, "Ana", "Camera"), crewStation(11, "Ben", "Camera")});
    TextMessage fromBen = message(1, "Ben", "Battery low", std::nullopt, false, 11);
    fromBen.fromRole = "Camera";
    // In a message the director sent, the other person is in `peer` and `toName`. No role is given
    // with them here, unlike in the messages received.
    TextMessage toAna = message(2, "Director", "Wider", std::nullopt, true, 1);
    toAna.peer = 10;
    toAna.toName = "Ana";
    const TextMessage onStage = message(3, "Ana", "Ready", "stage", false, 10);
    engine->next.messages = {fromBen, toAna, onStage};
    tick();
    // A message that came just before the server went, and no tick saw before its word.
    serverGone();
    TextMessage late = message(4, "Cy", "Here", std::nullopt, false, 13);
    late.fromRole = "Stage";
    // Added after the tick that saw the server go and before the word, so this message must still
    // be counted under the old numbering although no tick had read it.
    engine->next.messages.push_back(late);
    serverBack();
    // The numbers are mixed up so that each old one misleads: 10 was Ana and is now Ben, and 11
    // was Ben and is now Cy. The replies must go from 11 to 10 for Ben, from 10 to 12 for Ana and
    // from 13 to 11 for Cy.
    listed({crewStation(10, "Ben", "Camera"), crewStation(11, "Cy", "Stage"),
            crewStation(12, "Ana", "Camera")});

    EXPECT_EQ(s.replyTarget(fromBen), T::forStation(10));
    EXPECT_EQ(s.replyTarget(toAna), T::forStation(12));
    // Party ids do not change with a restart, so a message on a party needs no search for a
    // person.
    EXPECT_EQ(s.replyTarget(onStage), T::forParty("stage"));
    EXPECT_EQ(s.replyTarget(late), T::forStation(11));
    s.replyTo(toAna);
    EXPECT_EQ(s.messageTarget(), T::forStation(12));
    EXPECT_EQ(s.sendMessage(QStringLiteral("Tighter")), std::nullopt);
    EXPECT_EQ(entriesStartingWith("engine.sendText").back(),
              "engine.sendText(station:12,Ana,Tighter)");

    // Cy is gone now: the reply waits for him, and says so.
    listed({crewStation(10, "Ben", "Camera"), crewStation(12, "Ana", "Camera")});
    // Asking for the reply target has no side effect. `replyTo` is what starts the wait for Cy and
    // puts up the notice.
    EXPECT_EQ(s.replyTarget(late), std::nullopt);
    s.replyTo(late);
    EXPECT_EQ(s.messageTarget(), std::nullopt);
    EXPECT_EQ(s.messageTargetNotice(), QStringLiteral("Cy is not on; choose who to write to"));
}

// Within one server's numbering the number is the person: two of the same name and role are told
// apart by it, a person who moves to another role keeps it, and a number that comes to name
// someone else is not them.
TEST_F(DirectorStationTest, WithinOneNumberingTheNumberIsThePersonWhileItNamesThem) {
    using T = DirectorStation::MessageTarget;
    auto& s = started();
    // Two people match in both name and role, so a search by these would find more than one. The
    // number decides while the numbering lasts.
    listed({crewStation(10, "Ben", "Camera"), crewStation(11, "Ben", "Camera")});
    s.setMessageTarget(T::forStation(11));
    listed({crewStation(10, "Ben", "Camera"), crewStation(11, "Ben", "Stage")});
    EXPECT_EQ(s.messageTarget(), T::forStation(11));
    // Gone: the Part's "Someone who left", still his number.
    listed({crewStation(10, "Ben", "Camera")});
    EXPECT_EQ(s.messageTarget(), T::forStation(11));
    EXPECT_EQ(s.targetName(*s.messageTarget()), "Someone who left");
    // Moved to Stage, he is followed to the server that starts again in that role.
    serverGone();
    serverBack();
    // The role to search by is the one he was last seen in. With the first role, Camera, the
    // target would have become number 4, the other Ben.
    listed({crewStation(4, "Ben", "Camera"), crewStation(5, "Ben", "Stage")});
    EXPECT_EQ(s.messageTarget(), T::forStation(5));

    // Number 5 is still listed but now names Dee, so the number no longer stands for Ben. The
    // other Ben is Camera, not Stage, and is not taken in his place.
    listed({crewStation(4, "Ben", "Camera"), crewStation(5, "Dee", "Stage")});
    EXPECT_EQ(s.messageTarget(), std::nullopt);
    EXPECT_EQ(s.messageTargetNotice(),
              QStringLiteral("Ben is not on as Stage; choose who to write to"));
    // While a notice stands, sending returns that same text and sends nothing. It does not fall
    // back to a party.
    EXPECT_EQ(s.sendMessage(QStringLiteral("Hi")), s.messageTargetNotice());
    EXPECT_EQ(entriesStartingWith("engine.sendText"), std::vector<std::string>{});
}

// Pings and calls by a station's number: a number read before the server may have numbered its
// stations afresh reaches no one, and a call back follows the same snapshot as its ping.
TEST_F(DirectorStationTest, PingsAndCallsByANumberFromBeforeARestartReachNoOne) {
    auto& s = started();
    listed({crewStation(10, "Ana", "Camera"), crewStation(11, "Ben", "Camera")});
    serverGone();
    serverBack();
    log.clear();
    // The new server has given the word but no list of it has been read, so 11 could be anybody.
    // Both requests are dropped without a call to the engine.
    s.ping(11);
    s.call(11, "Ben");
    EXPECT_TRUE(log.empty());
    listed({crewStation(11, "Ana", "Camera"), crewStation(12, "Ben", "Camera")});
    // After the tick inside `listed` the numbers are current again, and Ben is reached under 12.
    s.ping(12);
    s.call(12, "Ben");
    EXPECT_EQ(log, (CallLog{"engine.ping(station:12)", "engine.call(station:12,Ben)"}));
}

// A server that starts again hands out its signal ids afresh: the ping that was spoken under an
// id, and its notification, are not the call that now comes under it.
TEST_F(DirectorStationTest, ASignalUnderAnIdHandedOutAgainIsNewAndOldActionsDoNotReachIt) {
    auto& s = started();
    engine->next.stations = {directorItself(1), crewStation(10, "Ana", "Camera")};
    engine->next.incoming = {signal(3, false, "Ana", std::nullopt, "Camera", 10)};
    tick();
    ASSERT_EQ(notifier->posted.size(), 1u);
    log.clear();

    // Between two ticks the server went, came back, and Cy called under the same id and number.
    engine->next.stations = {directorItself(1), crewStation(10, "Cy", "Stage")};
    engine->next.incoming = {signal(3, true, "Cy", std::nullopt, "Stage", 10)};
    tick();
    // The old notification goes before the new one is posted under the same id, or the removal
    // would take the new one away. Speech is not stopped, as the signal that went was a ping.
    EXPECT_EQ(log,
              (CallLog{"notifications.remove(signal-3)", "announcer.enqueue(call:Call from Cy)",
                       "announcer.processNext", "notifications.post(3)"}));
    EXPECT_EQ(notifier->posted.back(),
              (testing::FakeSignalNotifier::Posted{3, true, QStringLiteral("Call from Cy"),
                                                   QStringLiteral("Stage")}));
    // The count belongs to the new call, which therefore still has its two repeats ahead.
    EXPECT_EQ(s.announced().at(3).count, 1);

    // Ana's ping notification answered late: Cy's call is neither dismissed nor called back.
    log.clear();
    // Calling back and dismissing are actions for a ping, and id 3 is a call by now, so they are
    // ignored. Answering fits a call and goes through.
    notifier->handler(3, SignalAction::callBack);
    notifier->handler(3, SignalAction::dismiss);
    EXPECT_TRUE(log.empty());
    notifier->handler(3, SignalAction::answer);
    EXPECT_EQ(log, (CallLog{"announcer.stop", "engine.answerCall(3)"}));
}

// --- Talk keys and headset mix ---

TEST_F(DirectorStationTest, TheFirstPartyListListensToAllAndSelectsTheFirstCrewParty) {
    auto& s = started();
    // An empty list is not taken as the first one. Otherwise the parties that come a tick later
    // would start out unheard.
    tick();  // no parties yet: nothing applied
    EXPECT_FALSE(s.listenInitialized());
    engine->next.parties = {party("stage", "Stage"), party("foh", "FOH"),
                            party("program", "Program", true)};
    tick();
    EXPECT_EQ(s.listen(), (std::set<std::string>{"foh", "program", "stage"}));
    EXPECT_TRUE(s.talk().empty());
    EXPECT_EQ(s.selectedParty(), "stage");
    EXPECT_EQ(entriesStartingWith("engine.setKeys"),
              std::vector<std::string>{"engine.setKeys([],[foh,program,stage])"});
    // After the first list, what is listened to is the director's choice. A party that is added
    // later has to be switched on by hand.
    engine->next.parties.push_back(party("new", "New"));
    tick();
    EXPECT_EQ(s.listen().count("new"), 0u);
}

TEST_F(DirectorStationTest, OnlyProgramPartiesSelectNothing) {
    auto& s = started();
    engine->next.parties = {party("program", "Program", true)};
    // Program parties are listened to like the rest but are not selected, so holding space has no
    // party to talk on.
    tick();
    EXPECT_EQ(s.listen(), std::set<std::string>{"program"});
    EXPECT_EQ(s.selectedParty(), std::nullopt);
}

TEST_F(DirectorStationTest, KeySetsAreSentWholeAndSortedByScalarValue) {
    auto& s = started();
    s.toggleTalk("zulu");
    s.toggleTalk("Alpha");
    // The name is written as UTF-8 bytes. The hex escape ends where it should because "t" is not a
    // hex digit; a letter from a to f would have been read as part of it.
    s.toggleTalk("\xC3\xA9tage");  // "étage" sorts after every ASCII letter
    s.toggleTalk("alpha");
    s.toggleListen("b");
    s.toggleTalk("zulu");  // off again, and still the selected party
    EXPECT_EQ(s.selectedParty(), "zulu");
    // The full sets go out at each toggle, so the engine needs no earlier call to make sense of
    // this one. Capital A is 0x41, small a 0x61 and the accented letter begins with 0xC3, which
    // gives this order.
    EXPECT_EQ(log.back(), "engine.setKeys([Alpha,alpha,\xC3\xA9tage],[b])");
}

TEST_F(DirectorStationTest, SpaceTalksWhileHeldAndReleasesALatchedKey) {
    auto& s = started();
    // A press with no party selected is not kept as held. If it were, the press after the tick
    // would pass for key repeat and do nothing.
    s.setSpaceHeld(true);  // nothing selected: nothing
    EXPECT_TRUE(log.empty());
    engine->next.parties = {party("stage", "Stage"), party("foh", "FOH")};
    tick();
    log.clear();
    s.setSpaceHeld(true);
    s.setSpaceHeld(true);  // key repeat
    EXPECT_EQ(s.talk(), std::set<std::string>{"stage"});
    s.setSpaceHeld(false);
    EXPECT_TRUE(s.talk().empty());
    // One call for the press and one for the release. The repeated press in between sends nothing.
    EXPECT_EQ(entriesStartingWith("engine.setKeys").size(), 2u);

    // The key is latched by hand before space is pressed. Releasing space turns it off all the
    // same, so the party is silent after a release however it came to be on.
    s.toggleTalk("stage");
    s.setSpaceHeld(true);
    s.setSpaceHeld(false);
    EXPECT_TRUE(s.talk().empty());
}

TEST_F(DirectorStationTest, AllTalkLatchesEveryCrewPartyAndLeavesProgramPartiesAlone) {
    auto& s = started();
    // With no crew parties, "every one is on" would hold trivially, so the empty list has to count
    // as off.
    EXPECT_FALSE(s.allTalkOn());
    s.toggleAllTalk();  // no crew parties: the unchanged sets go out
    EXPECT_EQ(log, CallLog{"engine.setKeys([],[])"});

    engine->next.parties = {party("a", "A"), party("b", "B"), party("c", "C"),
                            party("program", "Program", true)};
    tick();
    s.toggleTalk("a");
    s.toggleTalk("b");
    s.toggleTalk("program");
    // Two of three crew parties are on, and the toggle fills in the missing one instead of
    // switching off the two. It clears the crew once all three are on, and "program" stays latched
    // both times.
    s.toggleAllTalk();
    EXPECT_TRUE(s.allTalkOn());
    EXPECT_EQ(s.talk(), (std::set<std::string>{"a", "b", "c", "program"}));
    s.toggleAllTalk();
    EXPECT_EQ(s.talk(), std::set<std::string>{"program"});
}

TEST_F(DirectorStationTest, WaitingForVoiceNeedsVoiceActivationALatchAndNoVoice) {
    auto& s = started();
    s.toggleTalk("stage");
    EXPECT_FALSE(s.waitingForVoice("stage"));
    s.setVoiceActivated(true);
    // Without a snapshot no voice is known to be open, and that counts as waiting. "foh" is not
    // latched, so it waits for nothing.
    EXPECT_TRUE(s.waitingForVoice("stage"));  // no snapshot yet
    EXPECT_FALSE(s.waitingForVoice("foh"));
    engine->next.voxOpen = true;
    tick();
    EXPECT_FALSE(s.waitingForVoice("stage"));
}

TEST_F(DirectorStationTest, SavedLevelsAndEarsApplyOncePerPartyPerRun) {
    auto& s = started();
    s.setEar("stage", Ear::left);
    s.setLevel("stage", 0.3f);
    EXPECT_EQ(defaults.stringValue("directorEar.party.stage"), QStringLiteral("left"));
    // The expected value is a float widened to double, about 0.30000001. Comparing with the double
    // 0.3 would fail, although that is what was set.
    EXPECT_DOUBLE_EQ(defaults.doubleValue("directorLevel.party.stage", 0), 0.3f);
    defaults.setValue("directorEar.party.foh", QStringLiteral("Left"));  // wrong case: ignored
    defaults.setValue("directorLevel.party.foh", QStringLiteral("loud"));

    // The settings are applied once per run, so a stop and a start are needed before they are sent
    // again to a party already dealt with.
    s.stop();
    s.start(QStringLiteral("127.0.0.1:7700"));
    log.clear();
    engine->next.parties = {party("stage", "Stage"), party("foh", "FOH")};
    tick();
    // The second tick sees the same parties and must send nothing. Otherwise the saved values
    // would overwrite, at every tick, what was set in the meantime.
    tick();
    EXPECT_EQ(entriesStartingWith("engine.setParty"),
              (std::vector<std::string>{"engine.setPartyLevel(stage,0.3)",
                                        "engine.setPartyEar(stage,left)"}));
    // "foh" counts as applied although both of its saved values were unreadable and nothing was
    // sent for it, so the station does not try them again at each tick.
    EXPECT_EQ(s.partiesApplied(), (std::set<std::string>{"foh", "stage"}));
}

}  // namespace
}  // namespace talvane

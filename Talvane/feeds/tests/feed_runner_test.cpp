/*
 * Drives the feed runner and the feed store against a fake world of inputs, captures, engines,
 * timers and a clock, with no sound hardware or network. A test lists the inputs, builds a runner
 * and starts it, then moves time by hand; each fired timer lets the runner look at the clock and
 * at the engine snapshot the test has prepared in `next`. The fakes write their calls to one
 * shared log, so the tests check the order and number of calls as well as the resulting state. The
 * store tests add saved settings, which must be in place before a store is built.
 */
#include "feeds/feed_runner.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "feeds/feed_fakes.hpp"
#include "feeds/feed_store.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using namespace intercom_engine;
using namespace std::chrono_literals;
using testing::CallLog;
using State = FeedRunner::State;

// `right` set to nothing makes a mono feed; the default of 1 pairs channels 0 and 1. Every call
// draws a new id, so two feeds on the same input still differ.
FeedConfig feedOn(QString uid, std::optional<std::int64_t> right = 1, bool enabled = true) {
    FeedConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Program");
    config.deviceUID = std::move(uid);
    config.deviceName = QStringLiteral("Desk");
    config.leftChannel = 0;
    config.rightChannel = right;
    config.enabled = enabled;
    return config;
}

ConnectionStatus connected() {
    return {ConnectionStatus::connected{}};
}

class FeedRunnerTest : public ::testing::Test {
  protected:
    // Must come before any use of `capture`. Building the runner adds its capture to the end of
    // the world's list, which is why the last entry is taken right after construction.
    FeedRunner& make(const FeedConfig& config) {
        runner = std::make_unique<FeedRunner>(config, world.environment());
        capture = world.captures.back();
        return *runner;
    }

    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        // `rfind` with position 0 can match only at the start of an entry, so "engine.connectFeed"
        // counts the joins whatever address and name follow in brackets.
        for (const auto& entry : world.log) n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Steps time by one tick and fires it.
    void tick(bool deliver = true) {
        // The clock moves before the timer fires, so the runner sees the new time in this very
        // tick. With `deliver` false no audio block arrives for that step, which is how the tests
        // make silence.
        world.pass(100ms, deliver);
        world.timers->fire();
    }

    // Declared before `runner` so that it is destroyed after it: the runner is built on this
    // world's environment.
    testing::FakeFeedWorld world;
    std::unique_ptr<FeedRunner> runner;
    testing::FakeFeedCapture* capture = nullptr;
};

TEST_F(FeedRunnerTest, StartCapturesJoinsOnceAndFollowsTheEngine) {
    world.inputs->inputs = {testing::audioInput("desk", "Desk", 2)};
    auto& r = make(feedOn("desk"));
    EXPECT_EQ(r.state(), State{State::off{}});
    r.start(QStringLiteral("127.0.0.1:7700"));
    // A start first stops and disconnects, even on a fresh runner, then finds the input, opens it
    // and joins last. An input that cannot be opened therefore never leads to a join.
    EXPECT_EQ(world.log,
              (CallLog{"capture.stop", "engine.disconnect", "inputs.find(desk)",
                       "capture.start(desk,0,1)", "engine.connectFeed(127.0.0.1:7700,Program)"}));
    EXPECT_EQ(r.state(), State{State::connecting{}});
    EXPECT_TRUE(r.engineConnected());
    ASSERT_NE(r.timer(), nullptr);
    EXPECT_EQ(world.timers->entries.back()->interval, 100ms);

    capture->fakeEngine.next.status = connected();
    capture->fakeEngine.next.stats.micPeak = 0.5f;
    tick();
    EXPECT_EQ(r.state(), State{State::live{}});
    EXPECT_FLOAT_EQ(r.level(), 0.5f);
    // The new peak of 0.1 is below the decayed level, 0.5 × 0.8 = 0.4, so the meter shows 0.4
    // rather than dropping at once.
    capture->fakeEngine.next.stats.micPeak = 0.1f;
    tick();
    EXPECT_FLOAT_EQ(r.level(), 0.4f);  // decays by 0.8 per tick unless a peak holds it
}

// Reconnecting and waiting both show as connecting, because the engine is still trying by itself;
// only a failure becomes a problem, and it carries the engine's own message.
TEST_F(FeedRunnerTest, EngineStatusesMapToStates) {
    const std::vector<std::pair<ConnectionStatus, State>> cases = {
        {{ConnectionStatus::failed{"server full", std::nullopt}}, {State::problem{"server full"}}},
        {{ConnectionStatus::idle{}}, {State::off{}}},
        {{ConnectionStatus::connecting{}}, {State::connecting{}}},
        {{ConnectionStatus::reconnecting{2, "lost"}}, {State::connecting{}}},
        {{ConnectionStatus::waiting{4}}, {State::connecting{}}},
        {connected(), {State::live{}}},
    };
    for (const auto& [status, state] : cases) EXPECT_EQ(feedStateFor(status), state);
}

TEST_F(FeedRunnerTest, AMissingDeviceIsRetriedEveryTwoSecondsWithTheLevelAtZero) {
    auto& r = make(feedOn("gone"));
    r.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(r.state(), State{State::problem{QStringLiteral("Desk isn't connected")}});
    EXPECT_EQ(count("inputs.find"), 1u);
    // Nineteen ticks of 100 ms end just short of the retry time; the twentieth reaches it and
    // looks again. That lookup fails too and sets the next retry another 2 s ahead.
    for (int i = 0; i < 19; ++i) tick();  // 1.9 s
    EXPECT_EQ(count("inputs.find"), 1u);
    tick();  // 2.0 s
    EXPECT_EQ(count("inputs.find"), 2u);
    EXPECT_EQ(r.level(), 0.0f);
    EXPECT_EQ(count("engine.connectFeed"), 0u);

    world.inputs->inputs = {testing::audioInput("gone", "Desk", 1)};
    // Exactly twenty ticks, so the loop ends on the retry that succeeds. One more tick would read
    // the fake engine's idle status and turn the state to off.
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_EQ(r.state(), State{State::connecting{}});
    EXPECT_EQ(count("engine.connectFeed"), 1u);
}

TEST_F(FeedRunnerTest, ACaptureErrorBecomesTheProblem) {
    world.inputs->inputs = {testing::audioInput("desk", "Desk", 2)};
    auto& r = make(feedOn("desk"));
    // Set between `make` and `start`: the capture exists only once the runner does, and the
    // failure has to be there when the runner opens the input.
    capture->failure = QStringLiteral("Couldn't open Desk (-3)");
    r.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(r.state(), State{State::problem{QStringLiteral("Couldn't open Desk (-3)")}});
    EXPECT_FALSE(r.engineConnected());
}

TEST_F(FeedRunnerTest, ASilentInputStopsTheCaptureAndRetriesWithoutRejoining) {
    world.inputs->inputs = {testing::audioInput("desk", "Desk", 2)};
    auto& r = make(feedOn("desk"));
    r.start(QStringLiteral("127.0.0.1:7700"));
    capture->fakeEngine.next.status = connected();
    tick();
    ASSERT_EQ(r.state(), State{State::live{}});

    // The last block came with the tick above, so these ticks bring the gap to exactly 1.5 s. The
    // limit itself is still allowed; the sixteenth tick passes it.
    for (int i = 0; i < 15; ++i) tick(false);  // 1.5 s of silence is still within bounds
    EXPECT_EQ(r.state(), State{State::live{}});
    tick(false);  // 1.6 s
    EXPECT_EQ(
        r.state(),
        State{State::problem{QStringLiteral("No audio from Desk. Check it's plugged in and on.")}});
    EXPECT_FALSE(capture->running);
    EXPECT_EQ(r.level(), 0.0f);
    // The watchdog closes only the capture. The engine keeps its place on the server, so the retry
    // below needs no second join and the count of joins stays at 1.
    EXPECT_TRUE(r.engineConnected());
    EXPECT_EQ(count("engine.disconnect"), 1u);  // only the one of the start

    for (int i = 0; i < 19; ++i) tick(false);
    EXPECT_FALSE(capture->running);
    tick();  // 2 s after the watchdog
    EXPECT_TRUE(capture->running);
    // The tick that reopens the input reports connecting; the engine's status is read again on the
    // next tick, which brings the feed back to live.
    EXPECT_EQ(r.state(), State{State::connecting{}});
    tick();
    EXPECT_EQ(r.state(), State{State::live{}});
    EXPECT_EQ(count("engine.connectFeed"), 1u);

    r.start(QStringLiteral("127.0.0.1:7700"));  // a restart joins again
    EXPECT_EQ(count("engine.connectFeed"), 2u);
}

TEST_F(FeedRunnerTest, ABlockTimedAfterTheTickReadTheClockIsNoSilence) {
    world.inputs->inputs = {testing::audioInput("desk", "Desk", 2)};
    auto& r = make(feedOn("desk"));
    r.start(QStringLiteral("127.0.0.1:7700"));
    capture->lastRenderNs = capture->hostNs + 1000;  // the audio thread was a moment ahead
    // Fired directly because `tick()` would first move the clock 100 ms on, past the block. Here
    // the time since the last block is below zero and must count as no silence, not as a huge gap.
    world.timers->fire();
    EXPECT_TRUE(capture->running);
    EXPECT_EQ(r.state(), State{State::off{}});  // from the engine's idle status
}

TEST_F(FeedRunnerTest, ADisabledFeedStaysOffAndStopKeepsServerAndRetry) {
    world.inputs->inputs = {testing::audioInput("desk", "Desk", 2)};
    auto& r = make(feedOn("desk", 1, false));
    r.start(QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(r.state(), State{State::off{}});
    EXPECT_EQ(r.timer(), nullptr);
    EXPECT_EQ(r.server(), QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(count("capture.start"), 0u);
    // Starting a disabled feed still runs the stop at the beginning of a start and keeps the
    // address, but goes no further: no timer, no capture.
    EXPECT_EQ(count("engine.disconnect"), 1u);

    FeedConfig enabled = r.config();
    enabled.enabled = true;
    QSignalSpy spy(&r, &FeedRunner::configChanged);
    r.setConfig(enabled);
    // The second call passes an equal config and must not signal again, hence one signal for two
    // calls.
    r.setConfig(enabled);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(count("capture.start"), 0u);  // a new config does not restart by itself
    r.start(QStringLiteral("127.0.0.1:7700"));
    // Read while the feed runs, to show that the stop leaves the retry time as it was.
    const MonotonicTime retryAt = r.retryAt();
    r.stop();
    EXPECT_EQ(r.state(), State{State::off{}});
    EXPECT_EQ(r.timer(), nullptr);
    EXPECT_FALSE(r.engineConnected());
    EXPECT_EQ(r.server(), QStringLiteral("127.0.0.1:7700"));
    EXPECT_EQ(r.retryAt(), retryAt);
    EXPECT_EQ(r.configID(), enabled.id);
}

// A feed's engine joins again by itself after a lost connection, but not after it gave up: a
// new server gets it back without a restart, while the capture goes on.
TEST_F(FeedRunnerTest, RejoinConnectsAgainOnlyAnEngineThatGaveUp) {
    world.inputs->inputs = {testing::audioInput("desk", "Desk", 2)};
    auto& r = make(feedOn("desk"));
    r.rejoin();  // never started
    EXPECT_EQ(count("engine.connectFeed"), 0u);

    r.start(QStringLiteral("127.0.0.1:7700"));
    // In each of these states the engine is connected or still trying, so a rejoin must do
    // nothing. The tick lets the runner take in the status before it is asked.
    for (const ConnectionStatus& status :
         {ConnectionStatus{ConnectionStatus::connecting{}}, connected(),
          ConnectionStatus{ConnectionStatus::reconnecting{1, "connection reset"}},
          ConnectionStatus{ConnectionStatus::waiting{2}}}) {
        capture->fakeEngine.next.status = status;
        tick();
        r.rejoin();
    }
    ASSERT_EQ(capture->fakeEngine.holds, 1);
    ASSERT_EQ(count("engine.connectFeed"), 1u);

    capture->fakeEngine.next.status = {ConnectionStatus::failed{"connection reset", std::nullopt}};
    tick();
    EXPECT_EQ(r.state(), State{State::problem{QStringLiteral("connection reset")}});
    // Emptied so that the exact comparison below proves the rejoin made a single call, with no
    // capture stop and no disconnect before it.
    world.log.clear();
    r.rejoin();
    EXPECT_EQ(world.log, CallLog{"engine.connectFeed(127.0.0.1:7700,Program)"});
    EXPECT_EQ(capture->fakeEngine.holds, 2) << "the new join waits for the application's word";
    EXPECT_TRUE(capture->running);

    // A stopped feed stays off.
    r.stop();
    world.log.clear();
    // The last status seen was a failure, so only the stop keeps this call from joining again.
    r.rejoin();
    EXPECT_EQ(count("engine.connectFeed"), 0u);
}

// --- The store ---

class FeedStoreTest : public FeedRunnerTest {
  protected:
    // Shared by the stores a test builds, so a second store can load what the first one saved.
    UserDefaults defaults;
};

TEST_F(FeedStoreTest, AddingNamesProgramThenNumbersAndPicksChannelsByTheInput) {
    world.inputs->inputs = {testing::audioInput("usb", "USB", 2),
                            testing::audioInput("mic", "Mic", 1)};
    FeedStore store(defaults, world.environment());
    QSignalSpy spy(&store, &FeedStore::runnersChanged);
    // Without an argument the store takes the first listed input. Two channels give the pair 0 and
    // 1; the mono input below gets no right channel.
    FeedRunner* first = store.add();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->config().name, QStringLiteral("Program"));
    EXPECT_EQ(first->config().deviceUID, QStringLiteral("usb"));
    EXPECT_EQ(first->config().rightChannel, 1);
    FeedRunner* second = store.add(world.inputs->inputs[1]);
    EXPECT_EQ(second->config().name, QStringLiteral("Feed 2"));
    EXPECT_EQ(second->config().rightChannel, std::nullopt);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(first->timer(), nullptr);  // no server yet: saved, not started
    EXPECT_EQ(count("capture.start"), 0u);

    const auto saved = decodeFeedConfigs(defaults.value(FeedStore::feedsKey).toByteArray());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, (std::vector<FeedConfig>{first->config(), second->config()}));

    FeedStore reloaded(defaults, world.environment());
    ASSERT_EQ(reloaded.runners().size(), 2u);
    EXPECT_EQ(reloaded.runners()[1]->config(), second->config());
    EXPECT_EQ(reloaded.runners()[1]->state(), State{State::off{}});
}

TEST_F(FeedStoreTest, NoInputAddsNothing) {
    FeedStore store(defaults, world.environment());
    EXPECT_EQ(store.add(), nullptr);
    EXPECT_TRUE(store.runners().empty());
    // Not even an empty list is written when nothing was added.
    EXPECT_FALSE(defaults.contains(FeedStore::feedsKey));
}

TEST_F(FeedStoreTest, AnUnreadableSavedListLoadsAsNoFeedsAndStaysStored) {
    // This entry has a malformed id and lacks the other fields. Loading must not write the empty
    // result back, or the stored bytes would be lost.
    defaults.setValue(FeedStore::feedsKey, QByteArray(R"([{"id":"x"}])"));
    FeedStore store(defaults, world.environment());
    EXPECT_TRUE(store.runners().empty());
    EXPECT_EQ(defaults.value(FeedStore::feedsKey).toByteArray(), QByteArray(R"([{"id":"x"}])"));
}

TEST_F(FeedStoreTest, SetServerRestartsEveryRunnerAndLeavesDisabledOnesOff) {
    world.inputs->inputs = {testing::audioInput("usb", "USB", 2)};
    defaults.setValue(FeedStore::feedsKey,
                      encodeFeedConfigs({feedOn("usb"), feedOn("usb", std::nullopt, false)}));
    FeedStore store(defaults, world.environment());
    store.setServer(QStringLiteral("127.0.0.1:7700"));
    // Taken before the next `add`, so it holds the two loaded runners in saved order, the enabled
    // one first.
    const auto runners = store.runners();
    EXPECT_EQ(runners[0]->state(), State{State::connecting{}});
    EXPECT_EQ(runners[1]->state(), State{State::off{}});
    EXPECT_EQ(runners[1]->timer(), nullptr);
    EXPECT_FALSE(runners[1]->engineConnected());
    EXPECT_EQ(count("engine.connectFeed"), 1u);

    FeedRunner* added = store.add();  // a store with a server starts what it adds
    EXPECT_NE(added->timer(), nullptr);

    // Clearing the server only forgets the address; the running feed keeps its timer until `stop`
    // is called.
    store.clearServer();
    EXPECT_EQ(store.server(), std::nullopt);
    EXPECT_NE(runners[0]->timer(), nullptr);
    store.stop();
    for (FeedRunner* each : store.runners()) EXPECT_EQ(each->timer(), nullptr);
}

TEST_F(FeedStoreTest, RemoveStopsTheRunnerBeforeItLeavesAndSavesTheRest) {
    world.inputs->inputs = {testing::audioInput("usb", "USB", 2)};
    FeedStore store(defaults, world.environment());
    store.setServer(QStringLiteral("127.0.0.1:7700"));
    FeedRunner* first = store.add();
    FeedRunner* second = store.add();
    QPointer<FeedRunner> watched(first);
    bool stoppedWhileListed = false;
    // The signal comes from inside `remove`, the one moment at which the order can be seen: the
    // timer must already be gone while the store still lists the runner.
    QObject::connect(first, &FeedRunner::timerChanged, [&] {
        const auto listed = store.runners();
        stoppedWhileListed = first->timer() == nullptr &&
                             std::find(listed.begin(), listed.end(), first) != listed.end();
    });
    store.remove(first);
    EXPECT_TRUE(stoppedWhileListed);
    EXPECT_EQ(store.runners(), std::vector<FeedRunner*>{second});
    const auto saved = decodeFeedConfigs(defaults.value(FeedStore::feedsKey).toByteArray());
    EXPECT_EQ(*saved, std::vector<FeedConfig>{second->config()});
    // The runner is deleted later, through a posted event, and no event loop runs here, so the
    // test delivers that event itself before it looks at the guarded pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

}  // namespace
}  // namespace talvane

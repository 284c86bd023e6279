/*
 * Tests the engine's control and audio behaviour, mostly with the network loop replaced by a body
 * that records its parameters and commands. An operation called on the engine travels through the
 * command channel to that body's thread, which copies it into a Recorder both sides share under a
 * mutex. A test normally disconnects first, which joins the thread, and only then compares the
 * record; state kept by the engine is read from its snapshot or its shared cells. Further tests
 * run the real loop and the poller directly, and the last ones render queued announcements through
 * process_audio and compare samples.
 */
#include "engine/engine.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/tones.hpp"
#include "signaling.hpp"
#include "test_support.hpp"

namespace engine {
namespace {

using test::FakeClock;
using namespace std::chrono_literals;

// What a network thread body saw: its parameters, its thread name, and every
// command in order, with the keys area as it stood at each SendKeys.
struct Recorder {
    struct Run {
        net::ConnectParams params;
        std::string thread_name;
        std::vector<std::string> commands;
        std::vector<proto::ClientMsg> sent;
        std::vector<shared::Keys> keys;
        bool stopped = false;
    };
    std::mutex mutex;
    std::vector<Run> runs;

    // Returns a copy, so the caller can read it without the lock. At least one run must have been
    // recorded, because back() on an empty vector is undefined.
    Run last() {
        std::lock_guard lock(mutex);
        return runs.back();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return runs.size();
    }
};

// How the recording body leaves: returning its NetIo once Stop arrives, returning it at once after
// reporting Failed, or throwing so that the NetIo is lost.
enum class Ending { OnStop, GiveUp, Throw };

// Builds the body the engine runs on its network thread. The shared_ptr capture keeps the recorder
// alive for as long as the body exists, and returning io hands the ring ends back for a later
// start.
net::Body recording_body(std::shared_ptr<Recorder> rec, Ending ending = Ending::OnStop) {
    return [rec, ending](net::ConnectParams params, std::shared_ptr<shared::Shared> sh,
                         net::NetIo io, net::CommandReceiver commands,
                         std::shared_ptr<net::Poller> poller) -> net::NetIo {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::size_t index = 0;
        {
            std::lock_guard lock(rec->mutex);
            // Recorded before the status changes, so whoever sees Connecting can rely on the run
            // being there. The index is kept instead of a reference because a later push_back may
            // move the elements.
            rec->runs.push_back({params, name, {}, {}, {}, false});
            index = rec->runs.size() - 1;
        }
        sh->set_status(ConnectionStatus::Connecting{});
        if (ending == Ending::GiveUp) {
            sh->set_status(ConnectionStatus::Failed{"refused", DenyKind::Declined});
            return io;
        }
        if (ending == Ending::Throw) throw std::runtime_error("fault");
        for (;;) {
            // The wait is bounded and its result ignored: the queue is drained either way, so a
            // command whose wake-up went missing is only delayed.
            poller->wait(1000);
            while (auto c = commands.try_recv()) {
                std::lock_guard lock(rec->mutex);
                auto& run = rec->runs[index];
                std::visit(
                    [&](const auto& cmd) {
                        using T = std::decay_t<decltype(cmd)>;
                        if constexpr (std::is_same_v<T, net::Command::SendKeys>) {
                            run.commands.push_back("keys");
                            // Reads the area when the command is handled, not when it was queued,
                            // so two quick changes can both be recorded with the later keys.
                            run.keys.push_back(sh->keys.get());
                        } else if constexpr (std::is_same_v<T, net::Command::Send>) {
                            run.commands.push_back("send");
                            run.sent.push_back(cmd.msg);
                        } else if constexpr (std::is_same_v<T, net::Command::NetworkChanged>) {
                            run.commands.push_back("network changed");
                        } else if constexpr (std::is_same_v<T, net::Command::BreakAudioPath>) {
                            run.commands.push_back("break audio path");
                        } else if constexpr (std::is_same_v<T, net::Command::DropSignaling>) {
                            run.commands.push_back("drop signaling");
                        } else {
                            // Anything not named above counts as Stop, so a new command type needs
                            // its own branch or it will end the run.
                            run.stopped = true;
                        }
                    },
                    c->value);
                if (run.stopped) return io;
            }
        }
    };
}

// Gives each test a fresh recorder and engine. Tests needing another ending replace the engine
// through make, which keeps the same recorder, so its count covers both engines.
class EngineTest : public ::testing::Test {
  protected:
    std::shared_ptr<Engine> make(Ending ending = Ending::OnStop) {
        EngineOptions o;
        o.clock = &FakeClock::now;
        o.net_body = recording_body(rec, ending);
        return Engine::create(std::move(o));
    }
    void SetUp() override { engine = make(); }

    // Everything queued so far, once the thread has stopped.
    Recorder::Run finish() {
        // Disconnecting joins the network thread, so the record is complete when it is read. Needs
        // an earlier connect, or there is no run to return.
        engine->disconnect();
        return rec->last();
    }

    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<Engine> engine;
};

TEST_F(EngineTest, DisconnectWithoutAThreadLeavesTheStatusAlone) {
    engine->shared().set_status(ConnectionStatus::Connected{});
    engine->disconnect();
    EXPECT_EQ(engine->snapshot().status, ConnectionStatus{ConnectionStatus::Connected{}});
    EXPECT_EQ(rec->count(), 0u);
}

// Settings made before connect must show up in the parameters next to connect's own arguments. The
// body leaves the status at Connecting, so the Idle seen after finish comes from disconnect.
TEST_F(EngineTest, ConnectStartsTheNamedNetworkThreadWithCompletedParameters) {
    engine->set_relay("  wss://relay.example ");
    engine->set_test_paths(2);
    engine->connect("127.0.0.1", "Director", "director", "tok", "guest-1");
    auto run = finish();
    EXPECT_EQ(run.thread_name, "intercom-net");
    EXPECT_EQ(run.params.server, "127.0.0.1");
    EXPECT_EQ(run.params.name, "Director");
    EXPECT_EQ(run.params.role, "director");
    EXPECT_EQ(run.params.guest_id, "guest-1");
    EXPECT_EQ(run.params.relay, "  wss://relay.example ");  // used untrimmed
    EXPECT_EQ(run.params.test_paths, 2u);
    // Compares pointers: the thread must hold the engine's own token cell, not a copy, to see
    // later renewals.
    EXPECT_EQ(run.params.token, engine->shared().token);
    EXPECT_EQ(run.params.block_direct, engine->shared().block_direct);
    EXPECT_FALSE(run.params.feed);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(engine->snapshot().status, ConnectionStatus{ConnectionStatus::Idle{}});
    EXPECT_EQ(engine->shared().role.get(), "director");
    EXPECT_FALSE(engine->shared().mic_live.load());
}

// One engine serves every case: finish ends the run, and set_relay overwrites the previous case's
// setting before the next start. A relay of only spaces and tabs counts as none.
TEST_F(EngineTest, RelayTable) {
    struct Case {
        std::optional<std::string> relay;
        bool feed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, false, std::nullopt},
        {" \t ", false, std::nullopt},
        {"wss://r", false, "wss://r"},
        {"wss://r", true, std::nullopt},  // a feed never uses the relay
    };
    for (const auto& c : cases) {
        engine->set_relay(c.relay);
        if (c.feed) {
            engine->connect_feed("s", "Program");
        } else {
            engine->connect("s", "n", "r", std::nullopt, std::nullopt);
        }
        EXPECT_EQ(finish().params.relay, c.expected);
    }
}

// connect_feed raises mic_live itself, without any set_keys call. Its token cell is separate, so a
// token set on the engine doesn't reach the feed's run, while an ordinary connect shares the cell.
TEST_F(EngineTest, FeedGetsItsOwnTokenCellAndSendsFromTheStart) {
    engine->connect_feed("s", "Program");
    auto run = finish();
    EXPECT_EQ(run.params.role, "feed");
    EXPECT_TRUE(run.params.feed);
    EXPECT_EQ(run.params.guest_id, std::nullopt);
    EXPECT_TRUE(engine->shared().mic_live.load());
    engine->set_token("later");
    EXPECT_NE(run.params.token, engine->shared().token);
    EXPECT_EQ(run.params.token->get(), std::nullopt);

    engine->connect("s", "n", "r", "first", std::nullopt);
    // Changes the value after the thread got its parameters; it shows through run.params because
    // the cell is shared.
    engine->set_token("renewed");
    run = finish();
    EXPECT_EQ(run.params.token->get(), "renewed");  // what the next rejoin reads
}

TEST_F(EngineTest, SecondConnectStopsTheFirstThreadAndResetsAdmission) {
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    {
        auto a = engine->shared().admission.lock();
        a->can_manage = true;
        a->join_requests.push_back(proto::JoinRequest{});
    }
    engine->connect("s2", "n", "r", std::nullopt, std::nullopt);
    // Read before finish, so the reset is known to come from the second connect and not from the
    // disconnect.
    auto a = engine->shared().admission.get();
    EXPECT_FALSE(a.can_manage);
    EXPECT_TRUE(a.join_requests.empty());
    EXPECT_EQ(finish().params.server, "s2");
    ASSERT_EQ(rec->count(), 2u);
    // Taken only after finish and count, because both lock this non-recursive mutex themselves.
    std::lock_guard lock(rec->mutex);
    EXPECT_TRUE(rec->runs[0].stopped);
    EXPECT_EQ(rec->runs[0].params.server, "s");
}

TEST_F(EngineTest, PollerFailureReportsAndTheNextStartWorks) {
    int attempts = 0;
    EngineOptions o;
    o.clock = &FakeClock::now;
    o.net_body = recording_body(rec);
    o.make_poller = [&attempts]() -> Result<std::shared_ptr<net::Poller>> {
        if (attempts++ == 0) return Result<std::shared_ptr<net::Poller>>::failure("no epoll");
        return net::Poller::create();
    };
    engine = Engine::create(std::move(o));
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    const ConnectionStatus failed =
        ConnectionStatus::Failed{"can't start networking: no epoll", std::nullopt};
    EXPECT_EQ(engine->snapshot().status, failed);
    EXPECT_EQ(rec->count(), 0u);
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    EXPECT_TRUE(finish().stopped);
}

// A body that returns on its own still hands its ring ends back, so the second connect can start
// another one; two runs are counted.
TEST_F(EngineTest, ThreadThatGaveUpIsJoinedAndTheEngineConnectsAgain) {
    engine = make(Ending::GiveUp);
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    // Failed is set on the network thread, so the test polls for it. It must be seen before
    // disconnect, which replaces it with Idle.
    while (!engine->snapshot().status.is<ConnectionStatus::Failed>()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine->disconnect();
    EXPECT_EQ(engine->snapshot().status, ConnectionStatus{ConnectionStatus::Idle{}});
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    engine->disconnect();
    EXPECT_EQ(rec->count(), 2u);
}

// The exception unwinds the body while it owns the NetIo, so no ring ends come back. The
// disconnect still works, but the second connect has nothing to hand to a thread and the count
// stays at 1.
TEST_F(EngineTest, ThreadThatFaultedLosesItsRingEndsAndLaterStartsDoNothing) {
    engine = make(Ending::Throw);
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    engine->disconnect();
    EXPECT_EQ(engine->snapshot().status, ConnectionStatus{ConnectionStatus::Idle{}});
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    engine->disconnect();
    EXPECT_EQ(rec->count(), 1u);
}

TEST_F(EngineTest, DroppingAConnectedEngineStopsItsThread) {
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    engine.reset();  // joins the thread, which saw Stop
    ASSERT_EQ(rec->count(), 1u);
    EXPECT_TRUE(rec->last().stopped);
}

// Ten operations become Send commands, the last three become commands of their own. They all go
// through one queue, so the record must match the call order exactly.
TEST_F(EngineTest, OperationsSendTheirMessagesInOrder) {
    using M = proto::ClientMsg;
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    engine->answer_call(5);
    engine->decline_call(6);
    engine->approve_request(7, "camera");
    engine->decline_request(8);
    engine->hang_up("pl-1");
    engine->move_station(9, "stage");
    engine->ping(SignalTarget::party("crew"));
    engine->remove_station(10);
    engine->send_cue("crew", CueKind::Go);
    engine->set_camera(3);
    engine->network_changed();
    engine->break_audio_path();
    engine->drop_signaling();
    auto run = finish();
    const std::vector<M> expected = {
        M::AnswerCall{5},
        M::DeclineCall{6},
        M::Approve{7, "camera"},
        M::DeclineRequest{8},
        M::HangUp{"pl-1"},
        M::Move{9, "stage"},
        M::Signal{proto::SignalKind::Ping, proto::Target::party("crew")},
        M::Remove{10},
        M::Cue{"crew", proto::Cue::Go},
        M::Camera{3},
    };
    EXPECT_EQ(run.sent, expected);
    EXPECT_EQ(std::vector<std::string>(run.commands.end() - 3, run.commands.end()),
              (std::vector<std::string>{"network changed", "break audio path", "drop signaling"}));
    EXPECT_EQ(engine->snapshot().my_camera, 3);
}

TEST_F(EngineTest, RemovalsRaiseTheFlushAndDropTheirEntries) {
    {
        auto calls = engine->shared().calls.lock();
        shared::Incoming a;
        a.id = 1;
        shared::Incoming b;
        b.id = 2;
        calls->incoming = {a, b};
    }
    engine->shared().admission.lock()->join_requests = {proto::JoinRequest{}, proto::JoinRequest{}};
    engine->shared().admission.lock()->join_requests[0].id = 4;
    engine->dismiss_ping(1);
    // exchange(false) reads the flag and lowers it again, so the next check sees only what the
    // next operation raised.
    EXPECT_TRUE(engine->shared().flush_announcements.exchange(false));
    engine->answer_call(99);  // unknown id: still flushes
    EXPECT_TRUE(engine->shared().flush_announcements.exchange(false));
    engine->decline_call(2);
    EXPECT_TRUE(engine->shared().calls.lock()->incoming.empty());
    engine->approve_request(4, "x");
    EXPECT_EQ(engine->shared().admission.lock()->join_requests.size(), 1u);
    engine->stop_announcements();
    EXPECT_TRUE(engine->shared().flush_announcements.load());
}

// Without a thread nothing can be sent, but the call is still shown as Placing and the text is
// still listed in the snapshot.
TEST_F(EngineTest, MessagesAskedForWhileDisconnectedStayLocal) {
    engine->call(SignalTarget::station(4), "Sam");
    engine->send_text(SignalTarget::station(4), "Sam", "hello");
    auto snap = engine->snapshot();
    ASSERT_TRUE(snap.outgoing);
    EXPECT_EQ(snap.outgoing->state, OutgoingCallState{OutgoingCallState::Placing{}});
    ASSERT_EQ(snap.messages.size(), 1u);
    EXPECT_EQ(rec->count(), 0u);
}

TEST_F(EngineTest, CallWhileRingingCancelsTheRingingCallFirst) {
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    engine->shared().calls.lock()->outgoing =
        shared::OutgoingEntry{"Old", {shared::CallPhase::Ringing{9}}, {}};
    engine->call(SignalTarget::party("crew"), "Crew");
    auto run = finish();
    // Order matters: the old call, id 9, is cancelled before the new signal goes out.
    const std::vector<proto::ClientMsg> expected = {
        proto::ClientMsg::CancelCall{9},
        proto::ClientMsg::Signal{proto::SignalKind::Call, proto::Target::party("crew")},
    };
    EXPECT_EQ(run.sent, expected);
    auto snap = engine->snapshot();
    EXPECT_EQ(snap.outgoing->to_name, "Crew");
}

// Cancelling sends a message only while ringing, the phase with an id to name. Placing is just
// marked Cancelled, an already declined call keeps its state, and with no call nothing appears.
TEST_F(EngineTest, CancelTable) {
    using P = shared::CallPhase;
    struct Case {
        const char* name;
        std::optional<P> phase;
        bool sends;
        std::optional<OutgoingCallState> after;
    };
    const Case cases[] = {
        {"none", std::nullopt, false, std::nullopt},
        {"placing", P{P::Placing{}}, false, OutgoingCallState::Cancelled{}},
        {"ringing", P{P::Ringing{3}}, true, OutgoingCallState::Cancelled{}},
        {"ended stays", P{P::Declined{"Jo"}}, false, OutgoingCallState::Declined{"Jo"}},
    };
    for (const auto& c : cases) {
        engine->connect("s", "n", "r", std::nullopt, std::nullopt);
        {
            auto calls = engine->shared().calls.lock();
            // Clears what the previous case left, since the engine is shared by all of them. The
            // new entry takes its time from the clock the engine was built with, so both count on
            // one scale.
            calls->outgoing.reset();
            if (c.phase) calls->outgoing = shared::OutgoingEntry{"X", *c.phase, FakeClock::now()};
        }
        engine->cancel_call();
        EXPECT_EQ(finish().sent.size(), c.sends ? 1u : 0u) << c.name;
        auto snap = engine->snapshot();
        EXPECT_EQ(snap.outgoing.has_value(), c.after.has_value()) << c.name;
        if (snap.outgoing && c.after) {
            EXPECT_EQ(snap.outgoing->state, *c.after) << c.name;
        }
    }
}

TEST_F(EngineTest, SendTextTrimsCutsAndRecords) {
    {
        auto r = engine->shared().roster.lock();
        // The sender's name and role in a sent text are looked up through this id among the
        // stations.
        r->station_id = 3;
        proto::StationInfo me;
        me.id = 3;
        me.name = "Director";
        me.role = "director";
        r->stations = {me};
    }
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    // Only whitespace: nothing is left after trimming, so this one isn't sent and the four calls
    // give three messages.
    engine->send_text(SignalTarget::party("crew"), "Crew", " \t\n ");
    // The no-break space and the ideographic space are trimmed as well, leaving "hello".
    engine->send_text(SignalTarget::party("crew"), "Crew", "\u00a0 hello \u3000");
    engine->send_text(SignalTarget::station(8), "Sam",
                      std::string(250, 'a') + std::string(350, 'b'));
    // Bytes that are not UTF-8 count one scalar value each.
    engine->send_text(SignalTarget::station(8), "Sam", std::string(600, '\xc3'));
    auto run = finish();
    ASSERT_EQ(run.sent.size(), 3u);
    EXPECT_EQ(run.sent[2].get_if<proto::ClientMsg::Text>()->text.size(), 500u);
    EXPECT_EQ(run.sent[0],
              proto::ClientMsg(proto::ClientMsg::Text{proto::Target::party("crew"), "hello"}));
    const auto* long_text = run.sent[1].get_if<proto::ClientMsg::Text>();
    ASSERT_NE(long_text, nullptr);
    EXPECT_EQ(long_text->text, std::string(250, 'a') + std::string(250, 'b'));

    auto snap = engine->snapshot();
    ASSERT_GE(snap.messages.size(), 2u);
    const auto& m = snap.messages[0];
    // Ids start at 1. A text to a party fills party and leaves peer empty; one to a station does
    // the reverse.
    EXPECT_EQ(m.id, 1u);
    EXPECT_TRUE(m.mine);
    EXPECT_EQ(m.from, 3u);
    EXPECT_EQ(m.from_name, "Director");
    EXPECT_EQ(m.from_role, "director");
    EXPECT_EQ(m.party, "crew");
    EXPECT_EQ(m.peer, std::nullopt);
    EXPECT_EQ(m.to_name, "Crew");
    EXPECT_FALSE(m.undelivered);
    EXPECT_EQ(snap.messages[1].peer, 8u);
    EXPECT_EQ(snap.messages[1].party, std::nullopt);
}

// An e with an acute accent is two bytes in UTF-8, so cutting three of them to 2 keeps 4 of 6
// bytes; a byte-wise cut would keep just one letter.
TEST(TrimAndCut, CountsScalarValuesNotBytes) {
    EXPECT_EQ(trim_and_cut("  \u00e9t\u00e9  ", 500), "\u00e9t\u00e9");
    EXPECT_EQ(trim_and_cut("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(trim_and_cut("\u2003", 500), "");
    EXPECT_EQ(trim_and_cut("", 500), "");
}

// Outside voice activation and the latency test, mic_live follows whether the first set is empty.
// The keys published are normally the two sets as given, and during the test "echo" in both.
TEST_F(EngineTest, KeysWithVoiceActivationAndLatencyTest) {
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    auto& sh = engine->shared();
    using K = shared::Keys;
    // The published keys area after each step; every step here also queues SendKeys
    // except the two made while the latency test runs.
    auto published = [&] { return sh.keys.get(); };

    engine->set_keys({"a"}, {"b"});
    EXPECT_TRUE(sh.mic_live.load());
    EXPECT_EQ(published(), (K{{"a"}, {"b"}}));
    engine->set_keys({}, {"b"});
    EXPECT_FALSE(sh.mic_live.load());
    engine->set_voice_activated(true);
    engine->set_keys({"a"}, {"b"});
    EXPECT_FALSE(sh.mic_live.load());  // voice activation decides
    EXPECT_EQ(published(), (K{{"a"}, {"b"}}));
    // Raised by hand as if speech had opened the gate; switching voice activation off must close
    // it and give mic_live back to the keys, here {"a"}.
    sh.voice_open.store(true);
    engine->set_voice_activated(false);
    EXPECT_FALSE(sh.voice_open.load());
    EXPECT_TRUE(sh.mic_live.load());

    engine->set_latency_test(true);
    EXPECT_FALSE(sh.mic_live.load());
    EXPECT_EQ(published(), (K{{"echo"}, {"echo"}}));
    engine->set_keys({"x"}, {"y"});      // stored only
    engine->set_voice_activated(false);  // stored only
    EXPECT_FALSE(sh.mic_live.load());
    EXPECT_EQ(published(), (K{{"echo"}, {"echo"}}));
    engine->set_latency_test(false);
    EXPECT_TRUE(sh.mic_live.load());
    EXPECT_EQ(published(), (K{{"x"}, {"y"}}));

    auto run = finish();
    // Nine setter calls are made and the two during the latency test queue nothing: 9 - 2 = 7.
    EXPECT_EQ(std::count(run.commands.begin(), run.commands.end(), "keys"), 7);
}

// Each row calls one setter and reads back the cell it writes. Ducking and sensitivity stop at 1
// and sidetone at 2, while a master level of 4 passes unchanged; negative and NaN inputs end as 0.
// NaN needs its own rows because every ordering comparison with it is false, so a plain clamp
// could let it through.
TEST_F(EngineTest, SettersStoreNonNegativeAndClampedValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto& sh = engine->shared();
    struct Case {
        const char* name;
        void (Engine::*set)(float);
        AtomicF32* value;
        float in;
        float out;
    };
    const Case cases[] = {
        {"ducking above", &Engine::set_ducking, &sh.ducking, 1.5f, 1.0f},
        {"ducking nan", &Engine::set_ducking, &sh.ducking, nan, 0.0f},
        {"sidetone above", &Engine::set_sidetone, &sh.sidetone, 3.0f, 2.0f},
        {"sidetone below", &Engine::set_sidetone, &sh.sidetone, -1.0f, 0.0f},
        {"master negative", &Engine::set_master_level, &sh.master_level, -1.0f, 0.0f},
        {"master large", &Engine::set_master_level, &sh.master_level, 4.0f, 4.0f},
        {"master nan", &Engine::set_master_level, &sh.master_level, nan, 0.0f},
        {"mic gain", &Engine::set_mic_gain, &sh.mic_gain, -0.5f, 0.0f},
        {"announcement", &Engine::set_announcement_level, &sh.announcement_level, nan, 0.0f},
        {"sensitivity above", &Engine::set_voice_sensitivity, &sh.voice_sensitivity, 2.0f, 1.0f},
        {"sensitivity nan", &Engine::set_voice_sensitivity, &sh.voice_sensitivity, nan, 0.0f},
    };
    for (const auto& c : cases) {
        (engine.get()->*c.set)(c.in);
        EXPECT_EQ(c.value->load(), c.out) << c.name;
    }
    engine->set_party_level("a", nan);
    engine->set_station_level(3, -2.0f);
    auto mix = sh.mix.get();
    EXPECT_EQ(mix.party_levels["a"], 0.0f);
    EXPECT_EQ(mix.station_levels[3], 0.0f);
}

TEST_F(EngineTest, LevelAndEarSettersRecomputeTheMix) {
    {
        auto r = engine->shared().roster.lock();
        // Slot 2 carries station 5 talking to party "a", so both levels apply: 0.5 for the party,
        // then 0.5 * 0.5 = 0.25 once the station level is set.
        r->slots[2] = shared::TalkerSlot{{"a"}, 5};
    }
    engine->set_party_level("a", 0.5f);
    EXPECT_FLOAT_EQ(engine->shared().slot_gain[2].load(), 0.5f);
    engine->set_station_level(5, 0.5f);
    EXPECT_FLOAT_EQ(engine->shared().slot_gain[2].load(), 0.25f);
    engine->set_party_ear("a", Ear::Right);
    EXPECT_EQ(engine->shared().slot_ear[2].load(), static_cast<std::uint8_t>(Ear::Right));
}

// Operations from several threads at once, connects and disconnects among
// them: every lock is taken in order, so this finishes; sanitizer builds check
// the data accesses.
TEST_F(EngineTest, ConcurrentOperationsFinish) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 150; ++i) {
                switch ((i + t) % 9) {
                    case 0:
                        engine->set_keys({"a"}, {"b"});
                        break;
                    case 1:
                        engine->call(SignalTarget::station(2), "Sam");
                        break;
                    case 2:
                        engine->cancel_call();
                        break;
                    case 3:
                        engine->send_text(SignalTarget::party("crew"), "Crew", "hi");
                        break;
                    case 4:
                        (void)engine->snapshot();
                        break;
                    case 5:
                        // Only thread 0 connects and only thread 1 disconnects; both fall on i =
                        // 5, 14, 23 and so on, so starts and stops can collide.
                        if (t == 0) engine->connect("s", "n", "r", std::nullopt, std::nullopt);
                        break;
                    case 6:
                        if (t == 1) engine->disconnect();
                        break;
                    case 7:
                        // Alternates between on and off, because successive visits are nine steps
                        // apart and i changes parity.
                        engine->set_latency_test(i % 2 == 0);
                        break;
                    case 8:
                        engine->set_party_level("a", 0.5f);
                        break;
                }
            }
        });
    }
    std::vector<float> out(audio::kFrame);
    for (int i = 0; i < 200; ++i) engine->process_audio({}, out);
    for (auto& th : threads) th.join();
    // After the joins nobody can connect again, so this disconnect is the last word and Idle is
    // certain.
    engine->disconnect();
    EXPECT_EQ(engine->snapshot().status, ConnectionStatus{ConnectionStatus::Idle{}});
}

TEST(NetworkLoop, EngineConnectsAndDisconnectsThroughTheRealLoop) {
    auto engine = Engine::create(EngineOptions{&FakeClock::now});
    engine->connect("127.0.0.1", "n", "r", std::nullopt, std::nullopt);
    // Nobody listens there, so the loop may already have failed when we look.
    while (engine->snapshot().status.is<ConnectionStatus::Idle>()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine->network_changed();
    engine->set_keys({"a"}, {"a"});
    engine->disconnect();
    EXPECT_EQ(engine->snapshot().status, ConnectionStatus{ConnectionStatus::Idle{}});
    engine->connect("127.0.0.1", "n", "r", std::nullopt, std::nullopt);
    engine.reset();  // joins the running loop
}

// Runs the network loop on a thread of its own with the given parameters.
struct LoopRun {
    std::shared_ptr<shared::Shared> sh = std::make_shared<shared::Shared>();
    std::shared_ptr<net::Poller> poller = net::Poller::create().value();
    net::CommandSender tx;
    // Written by the thread as its last act, so it may be read only after the join.
    std::optional<net::NetIo> back;
    // Has to be joined before this object goes, since destroying a joinable std::thread terminates
    // the program. The thread also works through this, so the object must stay where it was built.
    std::thread thread;

    explicit LoopRun(net::ConnectParams params) : LoopRun(std::move(params), net::make_channel()) {}
    LoopRun(net::ConnectParams params, std::pair<net::CommandSender, net::CommandReceiver> channel)
        : tx(std::move(channel.first)) {
        auto [mic_tx, mic_rx] = make_ring<float>(audio::kMicRing);
        auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(audio::kPacketRing);
        thread =
            std::thread([this, params = std::move(params), rx = std::move(channel.second),
                         io = net::NetIo{std::move(mic_rx), std::move(pkt_tx), nullptr}]() mutable {
                back = net::run(std::move(params), sh, std::move(io), std::move(rx), poller);
            });
    }
    void stop() {
        // The command goes in before the wake-up: woken first, the loop could find an empty queue
        // and go back to waiting.
        tx.send(net::Command{net::Command::Stop{}});
        (void)poller->wake();
    }
};

TEST(NetworkLoop, NoServerAddressFailsAtOnceAndHandsBackItsRings) {
    LoopRun run(net::ConnectParams{});
    run.thread.join();
    ASSERT_TRUE(run.back);
    EXPECT_EQ(run.sh->status.get(),
              ConnectionStatus(ConnectionStatus::Failed{"no server address", std::nullopt}));
    EXPECT_EQ(run.sh->log_lines().back(), "connect failed: no server address");
}

TEST(NetworkLoop, StopDoesNotWaitForAServerThatNeverAnswers) {
    // A listener that takes the connection and never answers the upgrade.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back for the server
    // address.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(listen(listener, 4), 0);
    net::ConnectParams params;
    params.server = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    LoopRun run(params);
    // Once the connection is taken, the loop is waiting for the upgrade answer.
    pollfd incoming{listener, POLLIN, 0};
    ASSERT_EQ(poll(&incoming, 1, 30000), 1);
    const int taken = accept(listener, nullptr, nullptr);
    ASSERT_GE(taken, 0);
    // Timing starts before stop, so the measured span covers the wake-up and the whole shutdown up
    // to the join.
    const auto asked = std::chrono::steady_clock::now();
    run.stop();
    run.thread.join();
    // Well short of the handshake's own time limit, which a stop must not sit out.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, net::OpenParams{}.limits.direct_handshake);
    ASSERT_TRUE(run.back);
    EXPECT_EQ(run.sh->status.get(), ConnectionStatus(ConnectionStatus::Idle{}));
    close(taken);
    close(listener);
}

TEST(Poller, WakeReleasesAWaitFromAnotherThread) {
    auto poller = net::Poller::create();
    ASSERT_TRUE(poller);
    auto p = std::move(poller).value();
    EXPECT_FALSE(p->wait(0));
    // The wake-up may come before the wait begins and must still be kept for it; the limit of
    // 10000 turns a lost one into a failure.
    std::thread t([p] { (void)p->wake(); });
    EXPECT_TRUE(p->wait(10000));
    t.join();
    EXPECT_FALSE(p->wait(0));  // the wake-up was consumed
}

TEST(Poller, AFrameWakeReleasesAWaitOnlyWhileTheThreadListens) {
    auto p = net::Poller::create().value();
    auto frames = FrameWake::create();
    ASSERT_TRUE(frames);
    ASSERT_FALSE(p->add_wake_source(frames->fd()));
    frames->notify();
    EXPECT_FALSE(p->wait(0));  // nobody listening: the audio thread wrote nothing
    frames->listen(true);
    std::thread t([&frames] { frames->notify(); });
    EXPECT_TRUE(p->wait(10000));
    t.join();
    EXPECT_FALSE(p->wait(0));  // emptied, so the next wait sleeps again
}

class AnnounceTest : public EngineTest {
  protected:
    // Plays everything queued; with no talkers the output is the announcement itself.
    std::vector<float> play(std::size_t samples) {
        std::vector<float> out(samples);
        // Renders in pieces of up to 4800 samples; the last takes the rest, so 10000 becomes 4800,
        // 4800 and 400.
        for (std::size_t at = 0; at < samples; at += 4800) {
            engine->process_audio(
                {}, std::span(out).subspan(at, std::min<std::size_t>(4800, samples - at)));
        }
        return out;
    }
};

TEST_F(AnnounceTest, SpeechIsFadedAndFollowsItsTone) {
    // 100 samples can't hold two 240-sample fades, so each takes half, 50: sample 1 is 0.5 / 50 =
    // 0.01, sample 50 is already on the way down at 49/50 of the level, and sample 99 is 0.
    engine->announce(AnnouncementTone::None, std::vector<float>(100, 0.5f));
    auto out = play(480);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f / 50);
    EXPECT_FLOAT_EQ(out[50], 0.5f * 49 / 50);
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_EQ(out[100], 0.0f);

    engine->announce(AnnouncementTone::Ping, std::vector<float>(10000, 0.5f));
    const auto ping = tones::ping_tone();
    out = play(ping.size() + 10000 + 480);
    for (std::size_t i = 0; i < ping.size(); i += 97) ASSERT_FLOAT_EQ(out[i], ping[i]) << i;
    // Speech starts right where the tone ends and, being long, gets the full 240-sample fade:
    // 239/240 of the level at sample 239, all of it at 240.
    EXPECT_FLOAT_EQ(out[ping.size() + 239], 0.5f * 239 / 240);
    EXPECT_FLOAT_EQ(out[ping.size() + 240], 0.5f);
    EXPECT_EQ(out[ping.size() + 10000], 0.0f);

    // Without speech the tone plays alone and silence follows it. Output is rendered in
    // whole 10 ms frames, so the tone may start up to one frame late in this read.
    engine->announce(AnnouncementTone::Call, {});
    const auto call = tones::call_tone();
    out = play(call.size() + 960);
    const auto nonzero = [](float v) { return v != 0.0f; };
    // The tone itself may begin with zeros, so the delay is the difference between the first
    // audible samples: heard at 101 with 1 in the tone means 100 late.
    const auto first_heard = std::find_if(out.begin(), out.end(), nonzero) - out.begin();
    const auto first_in_tone = std::find_if(call.begin(), call.end(), nonzero) - call.begin();
    const auto late = static_cast<std::size_t>(first_heard - first_in_tone);
    // Also catches odd results: silence throughout gives at least 960, and a negative difference
    // wraps to a huge value; either would break the indexing below.
    ASSERT_LT(late, 480u);
    for (std::size_t i = 0; i < call.size(); i += 97) ASSERT_FLOAT_EQ(out[late + i], call[i]) << i;
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(late + call.size()),
                            out.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(AnnounceTest, OnlyWhatFitsIntoTheRingIsKept) {
    engine->set_announcement_level(1.0f);
    engine->announce(AnnouncementTone::None,
                     std::vector<float>(audio::kAnnouncementRing - 1000, 0.1f));
    engine->announce(AnnouncementTone::None, std::vector<float>(5000, 0.5f));
    auto out = play(audio::kAnnouncementRing + 4800);
    // The second announcement's first 1000 samples (faded in) and nothing after.
    EXPECT_FLOAT_EQ(out[audio::kAnnouncementRing - 1000 + 100], 0.5f * 100 / 240);
    // The end is cut off together with its fade-out, so the last kept sample is still at full
    // level, 0.5, instead of fading to 0.
    EXPECT_GT(out[audio::kAnnouncementRing - 1], 0.4f);
    EXPECT_EQ(test::peak(out, audio::kAnnouncementRing), 0.0f);
}

}  // namespace
}  // namespace engine

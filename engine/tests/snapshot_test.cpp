#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "test_support.hpp"

namespace engine {
namespace {

using test::FakeClock;
using namespace std::chrono_literals;

proto::Party party(std::string id, bool program = false) {
    proto::Party p;
    p.id = id;
    p.name = "Party " + id;
    p.color = "#112233";
    p.program = program;
    return p;
}

// The role "camera" is the same for all stations made here. Fields such as photo, camera or
// talking are set by the test that needs them.
proto::StationInfo station(std::uint32_t id, std::string name) {
    proto::StationInfo s;
    s.id = id;
    s.name = std::move(name);
    s.role = "camera";
    return s;
}

class SnapshotTest : public ::testing::Test {
  protected:
    std::shared_ptr<Engine> engine = Engine::create(EngineOptions{&FakeClock::now});
    // Has to stay below engine, as members are initialised in the order they are declared and this
    // one is taken from it.
    shared::Shared& sh = engine->shared();
};

// Compares with a snapshot built from defaults, so a field that starts with some other value is
// caught as well.
TEST_F(SnapshotTest, FreshEngineIsIdleAndEmpty) {
    const auto snap = engine->snapshot();
    EngineSnapshot expected;
    expected.status = ConnectionStatus::Idle{};
    EXPECT_EQ(snap, expected);
    EXPECT_EQ(snap.stats.loopback_ms, std::nullopt);
    EXPECT_FALSE(snap.tally.connected);
}

// A peak is the loudest value since the last snapshot, and reading it sets it back to zero. A
// second reader would therefore find nothing.
TEST_F(SnapshotTest, PeaksAndMetersAppearInExactlyOneSnapshot) {
    {
        auto r = sh.roster.lock();
        r->stations = {station(1, "A"), station(2, "B"), station(3, "C")};
        // Station 1 holds two slots, with peaks of 0.2 and 0.6. Its meter shows the larger one,
        // not the sum.
        r->slots[0] = shared::TalkerSlot{{"x"}, 1};
        r->slots[4] = shared::TalkerSlot{{"x"}, 1};
        r->slots[5] = shared::TalkerSlot{{"x"}, 2};
    }
    sh.slot_peak[0].raise_to(0.2f);
    sh.slot_peak[4].raise_to(0.6f);
    sh.slot_peak[5].raise_to(0.3f);
    sh.slot_peak[6].raise_to(0.9f);  // nobody holds slot 6
    sh.mic_peak.raise_to(0.4f);
    sh.out_peak.raise_to(0.5f);
    auto first = engine->snapshot();
    EXPECT_FLOAT_EQ(first.stations[0].meter, 0.6f);  // the larger of its two slots
    EXPECT_FLOAT_EQ(first.stations[1].meter, 0.3f);
    EXPECT_FLOAT_EQ(first.stations[2].meter, 0.0f);
    EXPECT_FLOAT_EQ(first.stats.mic_peak, 0.4f);
    EXPECT_FLOAT_EQ(first.stats.out_peak, 0.5f);
    auto second = engine->snapshot();
    // No new peaks came in between, so the meters, the microphone and the output all read zero.
    for (const auto& s : second.stations) EXPECT_EQ(s.meter, 0.0f);
    EXPECT_EQ(second.stats.mic_peak, 0.0f);
    EXPECT_EQ(second.stats.out_peak, 0.0f);
}

TEST_F(SnapshotTest, PartiesCarryMixAndTalkRights) {
    {
        auto r = sh.roster.lock();
        r->parties = {party("crew"), party("stage"), party("prog", true)};
        r->parties[1].group = "Production";
        proto::RolePreset cam;
        cam.name = "camera";
        cam.listen = {"crew"};
        // The talk list names only "crew", so a station in this role may not talk on "stage".
        cam.talk = std::vector<std::string>{"crew"};
        r->roles = {cam};
    }
    engine->set_party_level("stage", 0.5f);
    engine->set_party_ear("crew", Ear::Left);
    struct Case {
        std::string role;
        std::vector<bool> can_talk;
    };
    // The flags are in roster order: crew, stage, prog. The program party is closed to talk in
    // both cases.
    const Case cases[] = {
        {"Camera ", {true, false, false}},  // trimmed, any case: the preset's talk list
        {"nobody", {true, true, false}},    // no preset: every crew party
    };
    for (const auto& c : cases) {
        sh.role.set(c.role);
        auto snap = engine->snapshot();
        ASSERT_EQ(snap.parties.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(snap.parties[i].can_talk, c.can_talk[i]) << c.role << i;
    }
    auto snap = engine->snapshot();
    EXPECT_EQ(snap.parties[0].ear, Ear::Left);
    // No level was ever set for this party, so it plays at full level.
    EXPECT_EQ(snap.parties[0].level, 1.0f);
    EXPECT_EQ(snap.parties[1].level, 0.5f);
    EXPECT_EQ(snap.parties[1].group, "Production");
    EXPECT_TRUE(snap.parties[2].program);
    ASSERT_EQ(snap.roles.size(), 1u);
    EXPECT_EQ(snap.roles[0], (RoleState{"camera", {"crew"}, std::vector<std::string>{"crew"}}));
}

// The station's own entry is found by comparing its id with the roster's station_id, not by its
// place in the list, hence the other station comes first.
TEST_F(SnapshotTest, StationsAndTally) {
    {
        auto r = sh.roster.lock();
        auto me = station(4, "Me");
        me.face.photo = "https://p";
        me.camera = 2;
        me.talking = {"crew"};
        r->stations = {station(3, "Other"), me};
        r->station_id = 4;
        r->tally_connected = true;
        r->tally_sources = {proto::TallySource{2, "Cam 2", true, false}};
    }
    engine->set_station_level(3, 0.25f);
    auto snap = engine->snapshot();
    ASSERT_EQ(snap.stations.size(), 2u);
    EXPECT_FALSE(snap.stations[0].is_me);
    EXPECT_EQ(snap.stations[0].level, 0.25f);
    EXPECT_TRUE(snap.stations[1].is_me);
    EXPECT_EQ(snap.stations[1].photo, "https://p");
    EXPECT_EQ(snap.stations[1].camera, 2);
    EXPECT_EQ(snap.stations[1].talking, std::vector<std::string>{"crew"});
    EXPECT_EQ(snap.station_id, 4u);
    EXPECT_EQ(snap.tally, (TallyState{true, {TallyInput{2, "Cam 2", true, false}}}));
}

TEST_F(SnapshotTest, AgesPingsAndEndedCalls) {
    const Instant t0 = FakeClock::now();
    {
        auto c = sh.calls.lock();
        shared::Incoming ping;
        ping.id = 1;
        ping.from = 7;
        ping.at = t0;
        shared::Incoming call = ping;
        call.id = 2;
        call.is_call = true;
        // Dated an hour ahead, so its age would come out negative. It must be shown as 0 rather
        // than wrap round to a huge unsigned value.
        shared::Incoming future = ping;
        future.id = 3;
        future.from = 8;
        future.at = t0 + 1h;
        c->incoming = {ping, call, future};
        c->outgoing = shared::OutgoingEntry{"Jo", {shared::CallPhase::Declined{"Jo"}}, t0};
    }
    FakeClock::advance(1234ms);
    auto snap = engine->snapshot();
    ASSERT_EQ(snap.incoming.size(), 3u);
    EXPECT_EQ(snap.incoming[0].age_ms, 1234u);
    EXPECT_EQ(snap.incoming[2].age_ms, 0u);  // in the future: 0
    // Brings the time since the start to 3.9 s, when the declined call is still shown.
    FakeClock::advance(3900ms - 1234ms);
    snap = engine->snapshot();
    ASSERT_TRUE(snap.outgoing);
    EXPECT_EQ(snap.outgoing->state, OutgoingCallState{OutgoingCallState::Declined{"Jo"}});
    // Now 4.5 s have passed and the ended call is gone, so the cut-off lies between the two.
    FakeClock::advance(600ms);
    EXPECT_FALSE(engine->snapshot().outgoing);
    // 4.5 s + 25.4 s = 29.9 s, just short of the 30 s at which a ping goes.
    FakeClock::advance(25400ms);  // the ping is 29.9 s old
    EXPECT_EQ(engine->snapshot().incoming.size(), 3u);
    FakeClock::advance(100ms);
    snap = engine->snapshot();
    // At 30.0 s the old ping has gone. The call is just as old but does not age out, and the one
    // dated ahead stays too.
    ASSERT_EQ(snap.incoming.size(), 2u);
    EXPECT_TRUE(snap.incoming[0].is_call);
}

// The server says how long a guest had waited when the list was sent. The snapshot adds the time
// since then, so the wait goes on without a new list.
TEST_F(SnapshotTest, JoinRequestsOnlyForManagersWithTheirWaitCountedOn) {
    {
        auto a = sh.admission.lock();
        proto::JoinRequest r;
        r.id = 9;
        r.name = "Guest";
        r.asked_secs = 5;
        proto::JoinRequest huge = r;
        huge.id = 10;
        // Adding to this value would overflow, and it doesn't fit the snapshot's field either.
        huge.asked_secs = std::numeric_limits<std::uint64_t>::max();
        a->join_requests = {r, huge};
        a->requests_at = FakeClock::now();
    }
    FakeClock::advance(3500ms);
    // The requests are there but hidden, and they appear as soon as the right to manage is given.
    EXPECT_TRUE(engine->snapshot().join_requests.empty());
    sh.admission.lock()->can_manage = true;
    auto snap = engine->snapshot();
    ASSERT_EQ(snap.join_requests.size(), 2u);
    // 5 s plus the 3 whole seconds out of 3.5 makes 8.
    EXPECT_EQ(snap.join_requests[0].waited_secs, 8u);
    // The wait stops at the largest 32-bit value instead of wrapping round to a small one.
    EXPECT_EQ(snap.join_requests[1].waited_secs, 4294967295u);
    EXPECT_TRUE(snap.can_manage);
}

TEST_F(SnapshotTest, StatsLoopbackCuesMessagesAndTheRest) {
    // Before the first measurement there is no loopback time at all, rather than a time of 0.
    EXPECT_EQ(engine->snapshot().stats.loopback_ms, std::nullopt);
    sh.loopback_us.store(61500);
    sh.loopback_count.store(3);
    sh.jitter_frames.store(4);
    sh.rtt_ms.store(12.5f);
    sh.voice_open.store(true);
    sh.remote.store(true);
    sh.network.set("Wi-Fi");
    sh.admission.lock()->moved = shared::MovedEntry{2, "stage", "Director"};
    {
        auto c = sh.calls.lock();
        shared::CueEvent cue;
        cue.party = "crew";
        cue.cue = proto::Cue::Clear;
        cue.from_name = "Dir";
        cue.at = FakeClock::now();
        c->push_cue(cue);
        // Five more than are kept. The ids run from 1 to 105, so the 100 left are 6 to 105, oldest
        // first.
        for (int i = 0; i < 105; ++i) c->push_message(shared::TextEvent{});
    }
    engine->set_camera(7);
    auto snap = engine->snapshot();
    // 61500 microseconds are 61.5 ms.
    EXPECT_EQ(snap.stats.loopback_ms, 61.5f);
    EXPECT_EQ(snap.stats.loopback_count, 3u);
    // 4 frames make 40 ms, so each counts for 10 ms.
    EXPECT_EQ(snap.stats.jitter_ms, 40.0f);
    EXPECT_EQ(snap.stats.rtt_ms, 12.5f);
    EXPECT_TRUE(snap.vox_open);
    EXPECT_TRUE(snap.remote);
    EXPECT_EQ(snap.network, "Wi-Fi");
    EXPECT_EQ(snap.moved, (MoveNotice{2, "stage", "Director"}));
    ASSERT_EQ(snap.cues.size(), 1u);
    EXPECT_EQ(snap.cues[0].cue, CueKind::Clear);
    EXPECT_EQ(snap.cues[0].id, 1u);
    ASSERT_EQ(snap.messages.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(snap.messages[i].id, 6 + i);
    EXPECT_EQ(snap.my_camera, 7);
    // The measurement stays after the test stops.
    sh.latency_test.store(false);
    EXPECT_EQ(engine->snapshot().stats.loopback_ms, 61.5f);
}

// Tells what belongs to the user from what belongs to a connection: mix, keys and messages outlast
// it, while the right to manage ends with it.
TEST_F(SnapshotTest, SettingsSurviveADisconnectAndANewConnection) {
    EngineOptions o;
    o.clock = &FakeClock::now;
    // Stands in for the network thread: it takes commands and ignores them until Stop, then
    // returns what it was given. All waiting commands are taken before the next wait.
    o.net_body = [](net::ConnectParams, std::shared_ptr<shared::Shared>, net::NetIo io,
                    net::CommandReceiver commands, std::shared_ptr<net::Poller> poller) {
        for (;;) {
            poller->wait(1000);
            while (auto c = commands.try_recv()) {
                if (std::holds_alternative<net::Command::Stop>(c->value)) return io;
            }
        }
    };
    engine = Engine::create(std::move(o));
    // Fetched again, because sh belongs to the engine that was just replaced.
    auto& s = engine->shared();
    s.roster.lock()->parties = {party("crew")};
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    engine->set_party_level("crew", 0.3f);
    engine->set_party_ear("crew", Ear::Right);
    engine->set_keys({"crew"}, {"crew"});
    engine->send_text(SignalTarget::party("crew"), "Crew", "hi");
    // Set by hand after connecting, as if the server had granted it, so the false below proves
    // that it was taken back.
    s.admission.lock()->can_manage = true;
    engine->disconnect();
    engine->connect("s", "n", "r", std::nullopt, std::nullopt);
    auto snap = engine->snapshot();
    // The party itself must still be in the roster as well, or there would be no first entry to
    // read.
    EXPECT_EQ(snap.parties[0].level, 0.3f);
    EXPECT_EQ(snap.parties[0].ear, Ear::Right);
    EXPECT_EQ(s.keys.get(), (shared::Keys{{"crew"}, {"crew"}}));
    EXPECT_EQ(snap.messages.size(), 1u);
    EXPECT_FALSE(snap.can_manage);
    EXPECT_TRUE(snap.join_requests.empty());
}

}  // namespace
}  // namespace engine

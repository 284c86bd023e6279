// What each server message does to a station, without a network: the
// connection has no WebSocket, so nothing is sent, and the clock is fake.

#include <gtest/gtest.h>

#include "../src/connection.hpp"
#include "offline_connection.hpp"
#include "engine/shared.hpp"

namespace engine::net {
namespace {

using proto::ServerMsg;

using test::fake_clock;
using test::fake_now;

// Gives the offline fixture a shortcut to the log. The tests feed one server message at a time
// through handle, which answers with a reason when the connection has to end and with nothing when
// it goes on, then look at the connection c and the shared state.
class ServerMsgs : public test::OfflineConnectionTest {
  protected:
    std::vector<std::string> log() { return shared.log_lines(); }
};

// Builds a welcome with one party and the session token "s-1". It leaves every other field as it
// is by default, so a test that needs an absent role or session resets that field itself.
ServerMsg::Welcome welcome(std::uint32_t id, bool resumed = false) {
    ServerMsg::Welcome w;
    w.station_id = id;
    w.parties = {{"stage", "Stage", "blue", false, std::nullopt}};
    w.resumed = resumed;
    w.session = "s-1";
    return w;
}

// Two welcomes in a row: the first resumes the old join, the second is a new one. What the first
// leaves behind (the call, the token) is what the second has to clear.
TEST_F(ServerMsgs, WelcomeJoinsResumesAndAsksForMediaWhenNotKept) {
    shared.calls.lock()->incoming.push_back({1, true, 4, "Ben", "Crew", std::nullopt, fake_now});
    shared.calls.lock()->private_lines.push_back({"pl-1", 4, "Ben"});
    shared.role.set("Director");

    auto w = welcome(7, true);
    w.role.reset();
    EXPECT_FALSE(handle(w));
    EXPECT_EQ(log().back(), "picked up station 7 again");
    EXPECT_EQ(shared.calls.lock()->incoming.size(), 1u);  // a resumed join keeps its calls
    // Private lines go even on a resumed join, unlike the calls.
    EXPECT_TRUE(shared.calls.lock()->private_lines.empty());
    EXPECT_EQ(shared.role.get(), "Director");  // no role in the welcome keeps the old one
    EXPECT_EQ(c.session_token, "s-1");
    EXPECT_FALSE(c.restart_media);  // the media was set up on this signalling connection

    c.media_fresh = false;  // as after a rejoin
    auto fresh = welcome(8);
    // The first welcome stored "s-1", so the empty token below proves that a welcome without a
    // session clears the old one rather than leaving it.
    fresh.session.reset();
    EXPECT_FALSE(handle(fresh));
    EXPECT_EQ(log().back(), "joined as station 8");
    EXPECT_TRUE(shared.calls.lock()->incoming.empty());
    EXPECT_FALSE(c.session_token);
    // This welcome is not resumed and media_fresh is false, so the media has to be set up again.
    // The first welcome found media_fresh untouched and asked for nothing.
    EXPECT_TRUE(c.restart_media);
    EXPECT_EQ(shared.roster.lock()->station_id, 8u);
}

TEST_F(ServerMsgs, WaitingThenWelcomeLetsTheStationIn) {
    EXPECT_FALSE(handle(ServerMsg::Waiting{12}));
    EXPECT_EQ(shared.status.get(), ConnectionStatus(ConnectionStatus::Waiting{12}));
    EXPECT_TRUE(c.waiting);
    EXPECT_FALSE(handle(welcome(3)));
    const auto lines = log();
    // Stops here when lines are missing: the size is unsigned, so size() - 2 would wrap round to a
    // huge index.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "let in");
    EXPECT_EQ(lines.back(), "joined as station 3");
    // Being let in ends the Waiting status but only leads to Connecting. The welcome alone does
    // not count as a finished connection.
    EXPECT_EQ(shared.status.get(), ConnectionStatus(ConnectionStatus::Connecting{}));
    EXPECT_TRUE(c.restart_media);  // waiting cleared media_fresh
}

// No offer was made, so no answer can fit. Either way the handler returns a reason, which ends the
// connection.
TEST_F(ServerMsgs, AnswerWithoutOfferEndsTheConnectionAfterTakingItsAddresses) {
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
        "a=candidate:1 1 udp 2130706431 192.0.2.9 40000 typ host\r\n";
    auto end = handle(ServerMsg::Answer{sdp});
    ASSERT_TRUE(end);
    // Which of the two texts comes depends on whether the description is refused while it is read
    // or when it is applied, so both are accepted.
    EXPECT_TRUE(*end == "unexpected answer" || end->starts_with("bad answer: ")) << *end;
    // The first 12 characters are the fixed prefix "bad answer: ". What follows is the parser's
    // own wording and is not pinned down here.
    EXPECT_EQ(handle(ServerMsg::Answer{"junk"})->substr(0, 12), "bad answer: ");
}

// Follows slot 2 through empty, station 5, station 6 and empty again: three changes of station, so
// its counter ends at 3.
TEST_F(ServerMsgs, SlotsMoveTheirCounterOnlyWhenTheStationChanges) {
    const auto generation = [&](std::size_t k) { return shared.slot_generation[k].load(); };
    EXPECT_FALSE(handle(ServerMsg::Slot{2, 5, {"stage"}}));
    EXPECT_EQ(generation(2), 1u);
    // Same station with one more party: the counter stays at 1, yet the new party list must still
    // be stored.
    EXPECT_FALSE(handle(ServerMsg::Slot{2, 5, {"stage", "cams"}}));
    EXPECT_EQ(generation(2), 1u);
    EXPECT_EQ(shared.roster.lock()->slots[2]->parties, (std::vector<std::string>{"stage", "cams"}));
    EXPECT_FALSE(handle(ServerMsg::Slot{2, 6, {}}));
    EXPECT_EQ(generation(2), 2u);
    // A slot without a station is emptied, and that counts as a change of station too.
    EXPECT_FALSE(handle(ServerMsg::Slot{2, std::nullopt, {}}));
    EXPECT_EQ(generation(2), 3u);
    EXPECT_FALSE(shared.roster.lock()->slots[2]);
    const auto before = log().size();
    EXPECT_FALSE(handle(ServerMsg::Slot{8, 5, {}}));  // no such slot: nothing at all
    EXPECT_EQ(log().size(), before);
}

// The pong carries a time in microseconds since clock_origin, and the round trip is the time since
// then minus that value.
TEST_F(ServerMsgs, PongGivesTheRoundTripAndAFutureTimeGivesZero) {
    c.clock_origin = fake_now - std::chrono::milliseconds(100);
    // The origin lies 100 ms back and the pong says 60 ms, so 100 - 60 = 40 ms.
    EXPECT_FALSE(handle(ServerMsg::Pong{60'000}));
    EXPECT_FLOAT_EQ(shared.rtt_ms.load(), 40.0f);
    // 500 ms is later than the 100 ms that have passed. The difference would be -400 ms, so it is
    // held at zero.
    EXPECT_FALSE(handle(ServerMsg::Pong{500'000}));
    EXPECT_FLOAT_EQ(shared.rtt_ms.load(), 0.0f);
}

TEST_F(ServerMsgs, ErrorsAreLoggedMarkUndeliveredAndSometimesEnd) {
    {
        // The lock is held in a block of its own, so it is free again before handle needs the same
        // calls to mark a message.
        auto calls = shared.calls.lock();
        shared::TextEvent mine;
        mine.mine = true;
        mine.text = "one";
        calls->push_message(mine);
        mine.text = "two";
        calls->push_message(mine);
        shared::TextEvent theirs;
        theirs.text = "three";
        calls->push_message(theirs);
    }
    // This error concerns the newest message sent from here. That is "two": "three" came later but
    // is not ours, and "one" is older.
    EXPECT_FALSE(handle(ServerMsg::Error{"Nobody there to read your message"}));
    {
        auto calls = shared.calls.lock();
        EXPECT_FALSE(calls->messages[0].undelivered);
        EXPECT_TRUE(calls->messages[1].undelivered);
        EXPECT_FALSE(calls->messages[2].undelivered);
    }
    EXPECT_EQ(log().back(), "server: Nobody there to read your message");
    // This error ends the connection, with the server's text as the reason. The one above was only
    // logged.
    EXPECT_EQ(handle(ServerMsg::Error{"your media connection lost its way"}),
              "your media connection lost its way");
}

// The reason is kept in the shared admission state as well as returned, so it can still be read
// once the connection is over.
TEST_F(ServerMsgs, DenialRecordsItsReasonAndEnds) {
    EXPECT_EQ(handle(ServerMsg::Denied{"No guests", proto::DenyReason::SignIn}),
              "denied: No guests");
    EXPECT_EQ(shared.admission.lock()->deny_reason, proto::DenyReason::SignIn);
}

// The roster holds no presets here, so the role "Nobody" finds none. The old "stage" keys must go:
// talk becomes empty, and listen takes both parties, whatever their differing flags.
TEST_F(ServerMsgs, MovedToARoleWithoutPresetListensToEveryParty) {
    shared.keys.set({{"stage"}, {"stage"}});
    ServerMsg::Moved m;
    m.role = "Nobody";
    m.by = "Anna";
    m.parties = {{"a", "A", "c", true, std::nullopt}, {"b", "B", "c", false, std::nullopt}};
    EXPECT_FALSE(handle(m));
    EXPECT_EQ(shared.keys.get(), (shared::Keys{{}, {"a", "b"}}));
    EXPECT_EQ(shared.role.get(), "Nobody");
    EXPECT_EQ(log().front(), "Anna moved us to Nobody");
    EXPECT_EQ(shared.admission.lock()->moved->id, 1u);
    // The same move again counts as a new notice. Its id goes from 1 to 2, which lets a reader
    // tell it from the first.
    EXPECT_FALSE(handle(m));
    EXPECT_EQ(shared.admission.lock()->moved->id, 2u);
}

TEST_F(ServerMsgs, CallsEndTheWayTheServerSays) {
    // A call being placed has no id yet. CallStarted brings it (9), along with the server's form
    // of the name.
    shared.calls.lock()->outgoing =
        shared::OutgoingEntry{"Ben", shared::CallPhase{shared::CallPhase::Placing{}}, {}};
    EXPECT_FALSE(handle(ServerMsg::CallStarted{9, "Ben (Crew)"}));
    EXPECT_EQ(shared.calls.lock()->outgoing->to_name, "Ben (Crew)");

    // Another call's end leaves a ringing call alone.
    EXPECT_FALSE(handle(ServerMsg::CallEnded{8, proto::CallEndReason::Cancelled{}}));
    EXPECT_TRUE(shared.calls.lock()->outgoing->phase.live());

    // Id 9 matches the outgoing call, so its phase stops being live. The entry itself stays, to
    // show how the call ended.
    EXPECT_FALSE(handle(ServerMsg::CallEnded{9, proto::CallEndReason::Answered{4, "Ben \"B\""}}));
    // Quotes inside the name are escaped in the log, so the name can't seem to end early.
    EXPECT_EQ(log().back(), "call 9 ended: Answered { by: 4, by_name: \"Ben \\\"B\\\"\" }");
    EXPECT_FALSE(shared.calls.lock()->outgoing->phase.live());

    shared.calls.lock()->incoming.push_back({11, true, 4, "Ben", "Crew", std::nullopt, fake_now});
    // An incoming call is handled differently from an outgoing one: its entry is removed at once,
    // and announcements are told to flush.
    EXPECT_FALSE(handle(ServerMsg::CallEnded{11, proto::CallEndReason::NoAnswer{}}));
    EXPECT_TRUE(shared.calls.lock()->incoming.empty());
    EXPECT_TRUE(shared.flush_announcements.load());
    EXPECT_EQ(log().back(), "call 11 ended: NoAnswer");
}

// With voice activation on, a talk key alone does not make the microphone live. An open private
// line does, until it is closed.
TEST_F(ServerMsgs, PrivateLinesAreKeyedForTalkAndListen) {
    shared.voice_activated.store(true);
    shared.keys.set({{"stage"}, {"stage"}});
    const proto::Party line{"pl-3", "Private", "gray", false, std::nullopt};
    EXPECT_FALSE(handle(ServerMsg::PrivateLine{line, 4, "Ben"}));
    // The same line given twice is stored twice. Closing it by its id below must remove both
    // entries.
    EXPECT_FALSE(handle(ServerMsg::PrivateLine{line, 4, "Ben"}));
    EXPECT_EQ(shared.calls.lock()->private_lines.size(), 2u);
    EXPECT_TRUE(shared.mic_live.load());  // the gate is closed, yet the line talks
    EXPECT_FALSE(handle(ServerMsg::PrivateLineClosed{"pl-3"}));
    EXPECT_TRUE(shared.calls.lock()->private_lines.empty());
    // The "stage" talk key is still held, but the voice gate is closed, so nothing keeps the
    // microphone live once the line is gone.
    EXPECT_FALSE(shared.mic_live.load());
    EXPECT_EQ(log().back(), "private line closed");
}

// The first text names a party and gets no peer. The second names none, so it was meant for this
// station, and its peer is the sender, 4.
TEST_F(ServerMsgs, TextsKnowTheirPeerOnlyWhenSentToThisStation) {
    EXPECT_FALSE(handle(ServerMsg::Text{4, "Ben", "Crew", "stage", "to all"}));
    EXPECT_FALSE(handle(ServerMsg::Text{4, "Ben", "Crew", std::nullopt, "to you"}));
    auto calls = shared.calls.lock();
    ASSERT_EQ(calls->messages.size(), 2u);
    EXPECT_FALSE(calls->messages[0].peer);
    EXPECT_EQ(calls->messages[1].peer, 4u);
    EXPECT_FALSE(calls->messages[1].mine);
    EXPECT_TRUE(calls->messages[1].to_name.empty());
}

TEST_F(ServerMsgs, PartiesAndRequestsReplaceWhatWasThere) {
    {
        auto admission = shared.admission.lock();
        admission->can_manage = true;
        admission->join_requests = {proto::JoinRequest{1, "Guest", false, 3, "", {}}};
    }
    // An absent manage flag means no change, so the right and the waiting request both stay. An
    // explicit false takes both away.
    EXPECT_FALSE(handle(ServerMsg::Parties{{}, {}, std::nullopt}));
    EXPECT_EQ(shared.admission.lock()->join_requests.size(), 1u);
    EXPECT_FALSE(handle(ServerMsg::Parties{{}, {}, false}));
    EXPECT_TRUE(shared.admission.lock()->join_requests.empty());
    EXPECT_FALSE(shared.admission.lock()->can_manage);

    // Moves the clock on first, so requests_at can only match if it was stamped when this message
    // came. An empty list is stamped as well.
    fake_now += std::chrono::seconds(3);
    EXPECT_FALSE(handle(ServerMsg::Requests{{}}));
    EXPECT_EQ(shared.admission.lock()->requests_at, fake_now);
}

// One cue is kept per party, but the ids run on: Go takes the place of Standby and gets id 2.
TEST_F(ServerMsgs, CuesReplaceTheirPartysCue) {
    EXPECT_FALSE(handle(ServerMsg::Cue{4, "Ben", "stage", proto::Cue::Standby}));
    EXPECT_FALSE(handle(ServerMsg::Cue{4, "Ben", "stage", proto::Cue::Go}));
    EXPECT_EQ(log().back(), "cue Go on stage from Ben");
    auto calls = shared.calls.lock();
    ASSERT_EQ(calls->cues.size(), 1u);
    EXPECT_EQ(calls->cues[0].id, 2u);
    EXPECT_EQ(calls->cues[0].cue, proto::Cue::Go);
}

// Clearing the roster empties slots and stations but keeps our own station id. Clearing the calls
// ends a live outgoing call instead of dropping it.
TEST(NetHelpers, ClearRosterAndCalls) {
    shared::Shared shared(&fake_clock);
    {
        auto roster = shared.roster.lock();
        roster->slots[1] = shared::TalkerSlot{{"stage"}, 4};
        roster->stations.push_back({});
        roster->station_id = 3;
    }
    clear_roster(shared);
    EXPECT_FALSE(shared.roster.lock()->slots[1]);
    EXPECT_TRUE(shared.roster.lock()->stations.empty());
    EXPECT_EQ(shared.roster.lock()->station_id, 3u);
    // Each slot's counter moves by one, also for the slots that were empty before.
    for (const auto& g : shared.slot_generation) EXPECT_EQ(g.load(), 1u);

    shared.calls.lock()->outgoing =
        shared::OutgoingEntry{"Ben", shared::CallPhase{shared::CallPhase::Ringing{3}}, {}};
    clear_calls(shared, fake_now);
    EXPECT_TRUE(std::holds_alternative<shared::CallPhase::Unavailable>(
        shared.calls.lock()->outgoing->phase.value));
    // The end is dated to the time passed in, so how long the outcome is shown counts from here
    // and not from the start of the call.
    EXPECT_EQ(shared.calls.lock()->outgoing->since, fake_now);
}

}  // namespace
}  // namespace engine::net

/*
 * Drives a Room directly, with no sockets and no real clock, and judges it by the actions it
 * queues and the state it reports. Tests pick the connection numbers, feed in joins, messages,
 * closings and ticks, and read the station ids from the welcomes. The fixture sorts the queued
 * sends by connection and keeps closings and media offers in lists of their own. Sent messages
 * pile up until clear(), so a test clears before the step whose messages it wants to count. Much
 * of it concerns program feeds, for which the room makes parties and drops them again.
 */
#include "room.hpp"

#include <gtest/gtest.h>

namespace stand_in {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// The roles differ in ways the tests lean on: a Camera may talk on cams alone, while a Director
// has no talk list and can talk on stage. Neither preset listens on lights, so a call or text to
// it finds nobody. The `true` marks program as listen-only.
Show test_show() {
    Show show;
    show.parties = {{"stage", "Stage", "blue", false, std::nullopt},
                    {"cams", "Cameras", "red", false, std::nullopt},
                    {"program", "Program", "gray", true, std::nullopt},
                    {"lights", "Lighting", "yellow", false, std::nullopt}};
    proto::RolePreset director;
    director.name = "Director";
    director.listen = {"stage", "cams"};
    proto::RolePreset camera;
    camera.name = "Camera";
    camera.listen = {"cams"};
    camera.talk = std::vector<std::string>{"cams"};
    show.roles = {director, camera};
    return show;
}

// Resume, keep_media and feed keep their defaults; tests that need them set them on the result.
ClientMsg::Join join_as(std::string name, std::string role) {
    ClientMsg::Join j;
    j.version = 2;
    j.name = std::move(name);
    j.role = std::move(role);
    return j;
}

class RoomTest : public ::testing::Test {
  protected:
    Room room{test_show()};
    // This clock stands still. Time passes only where a test hands the room a later moment, such
    // as now + Room::call_timeout.
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);

    // Messages sent to one connection since the last drain, in order.
    std::map<ConnId, std::vector<ServerMsg>> inbox;
    std::vector<ConnId> closed;
    std::vector<MediaOffer> offers;

    // Takes the queued actions out of the room, so each is seen once. Nothing reaches `inbox`,
    // `closed` or `offers` until this runs, so a test reading those directly has to drain first,
    // by itself or through got().
    void drain() {
        for (auto& action : room.take_actions()) {
            if (auto* s = std::get_if<Send>(&action)) inbox[s->conn].push_back(s->msg);
            if (auto* c = std::get_if<Close>(&action)) closed.push_back(c->conn);
            if (auto* o = std::get_if<MediaOffer>(&action)) offers.push_back(*o);
        }
    }
    template <class M>
    std::vector<M> got(ConnId conn) {
        // Reading does not consume: a second call returns the same messages and any newer ones.
        // Sizes therefore count since the last clear(), and back() is the latest.
        drain();
        std::vector<M> out;
        for (const auto& m : inbox[conn]) {
            if (const auto* v = m.get_if<M>()) out.push_back(*v);
        }
        return out;
    }
    void clear() {
        // Without draining first, actions still queued in the room would turn up after the clear
        // and be taken for results of the next step.
        drain();
        inbox.clear();
        closed.clear();
    }
    // Expects exactly one welcome in the inbox, so it does not suit joins that are held or denied,
    // nor a second join on one connection without a clear() between. Those tests call room.join
    // themselves.
    proto::StationId join(ConnId conn, std::string name, std::string role) {
        room.join(conn, join_as(std::move(name), std::move(role)), now);
        auto welcomes = got<ServerMsg::Welcome>(conn);
        EXPECT_EQ(welcomes.size(), 1u);
        return welcomes.empty() ? 0 : welcomes.back().station_id;
    }
    // Both lists are replaced whole: leaving a party out of `talk` stops talking on it, and an
    // empty list switches everything off.
    void keys(ConnId conn, std::vector<std::string> talk, std::vector<std::string> listen) {
        room.message(conn, ClientMsg::Keys{std::move(talk), std::move(listen)}, now);
    }
    // A program feed, keying nothing as a feed's engine does.
    proto::StationId join_feed(ConnId conn, std::string name);
};

TEST_F(RoomTest, JoinIsWelcomedWithTheShowAndTheRoster) {
    const auto a = join(1, "Anna", "Director");
    const auto welcome = got<ServerMsg::Welcome>(1).at(0);
    EXPECT_EQ(welcome.parties, test_show().parties);
    EXPECT_EQ(welcome.roles, test_show().roles);
    EXPECT_EQ(welcome.role, "Director");
    EXPECT_TRUE(welcome.session.has_value());
    EXPECT_FALSE(welcome.resumed);
    EXPECT_TRUE(welcome.can_manage);

    const auto b = join(2, "Ben", "Camera");
    EXPECT_NE(a, b);
    EXPECT_FALSE(got<ServerMsg::Welcome>(2).at(0).can_manage);
    // Ben's join brings Anna a newer roster, so the last one counts. Stations stand in it in the
    // order they joined, which puts Ben at index 1.
    const auto rosters = got<ServerMsg::Roster>(1);
    ASSERT_FALSE(rosters.empty());
    ASSERT_EQ(rosters.back().stations.size(), 2u);
    EXPECT_EQ(rosters.back().stations[1].name, "Ben");
}

TEST_F(RoomTest, TalkersGetSlotsAtTheirListeners) {
    const auto a = join(1, "Anna", "Director");
    const auto b = join(2, "Ben", "Camera");
    clear();
    keys(2, {"cams", "stage"}, {"cams"});  // the camera role may not talk on stage
    // A Slot holds the slot number, the talker and the parties they are heard on. Ben asked for
    // cams and stage, but just cams is left after his role's talk list is applied.
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, b, {"cams"}}}));
    EXPECT_TRUE(got<ServerMsg::Slot>(2).empty());  // no one hears themselves
    ASSERT_EQ(room.listeners_of(b).size(), 1u);
    EXPECT_EQ(room.listeners_of(b)[0].station, a);

    keys(1, {"cams"}, {"cams"});
    // Slot numbers are each listener's own: Anna has Ben in her slot 0 while Ben has Anna in his.
    EXPECT_EQ(got<ServerMsg::Slot>(2), (std::vector<ServerMsg::Slot>{{0, a, {"cams"}}}));

    clear();
    keys(2, {}, {"cams"});
    // A freed slot is announced under its number with no station and no parties, so the listener
    // knows which one fell silent.
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, std::nullopt, {}}}));
    EXPECT_TRUE(room.listeners_of(b).empty());
}

TEST_F(RoomTest, EchoPartyLoopsAStationBackToItself) {
    const auto a = join(1, "Anna", "Director");
    clear();
    // The echo party is not in test_show, yet it can be keyed, and it is where a station gets a
    // slot for itself.
    keys(1, {"echo"}, {"echo"});
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, a, {"echo"}}}));
}

ClientMsg::Join feed_join(std::string name) {
    // No preset in the shows used here is called "feed"; the flag is what marks the station as
    // one.
    auto j = join_as(std::move(name), "feed");
    j.feed = true;
    return j;
}

// Defined down here because it needs feed_join, which comes after the class. The empty keys show
// that a feed is heard without asking to talk.
proto::StationId RoomTest::join_feed(ConnId conn, std::string name) {
    room.join(conn, feed_join(std::move(name)), now);
    keys(conn, {}, {});
    const auto welcomes = got<ServerMsg::Welcome>(conn);
    EXPECT_EQ(welcomes.size(), 1u);
    return welcomes.empty() ? 0 : welcomes.back().station_id;
}

TEST_F(RoomTest, FeedIsHeardOnTheProgramPartyWithoutTalkKeys) {
    // Anna sends no keys, so what she hears follows from joining alone: program reaches her
    // although her preset lists just stage and cams.
    const auto a = join(1, "Anna", "Director");
    join(2, "Ben", "Camera");
    keys(2, {}, {"cams"});  // Ben switched program off
    clear();
    // Joined without any keys, unlike join_feed, so the slot below comes from the join itself. The
    // name matches the show's program party, and no new party is needed.
    room.join(3, feed_join("Program"), now);
    const auto feed = got<ServerMsg::Welcome>(3).at(0).station_id;

    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, feed, {"program"}}}));
    EXPECT_TRUE(got<ServerMsg::Slot>(2).empty());
    EXPECT_TRUE(got<ServerMsg::Slot>(3).empty());  // a feed does not hear itself
    ASSERT_EQ(room.listeners_of(feed).size(), 1u);
    EXPECT_EQ(room.listeners_of(feed)[0].station, a);
    const auto rosters = got<ServerMsg::Roster>(1);
    ASSERT_FALSE(rosters.empty());
    const auto roster = rosters.back().stations;
    ASSERT_EQ(roster.size(), 3u);
    EXPECT_TRUE(roster[2].feed);
    EXPECT_EQ(roster[2].talking, (std::vector<std::string>{"program"}));

    // Program is listen-only show audio: keys from a feed do not put it on a crew party.
    clear();
    keys(3, {"stage", "cams"}, {});
    EXPECT_TRUE(got<ServerMsg::Slot>(1).empty());
    EXPECT_TRUE(got<ServerMsg::Slot>(2).empty());
    EXPECT_EQ(room.roster().at(2).talking, (std::vector<std::string>{"program"}));

    // Listening to program again brings the feed in.
    keys(2, {}, {"cams", "program"});
    EXPECT_EQ(got<ServerMsg::Slot>(2), (std::vector<ServerMsg::Slot>{{0, feed, {"program"}}}));
    EXPECT_EQ(room.listeners_of(feed).size(), 2u);
}

// Has to match field for field what the room makes for a feed, since whole parties are compared.
// The show's own Band parties are green, which tells them from a made one.
proto::Party program_party(std::string id, std::string name) {
    return {std::move(id), std::move(name), "gray", true, std::nullopt};
}

TEST(RoomFeeds, AFeedGoesOutOnTheListenOnlyPartyNamedAfterIt) {
    const proto::Party stage{"stage", "Stage", "blue", false, std::nullopt};
    const proto::Party program = program_party("program", "Program");
    const proto::Party band{"band", "Band", "green", true, std::nullopt};
    const proto::Party crew_band{"band-crew", "Band", "red", false, std::nullopt};
    struct Case {
        const char* what;
        std::vector<proto::Party> parties;
        std::vector<std::string> feeds;
        // What each feed talks on, in the order of `feeds`.
        std::vector<std::vector<std::string>> talking;
        // The parties the room makes for them, after the show's own.
        std::vector<proto::Party> made;
    };
    // A made party keeps the feed's name as it is, but its id is in lower case with each run of
    // other signs turned into one hyphen and none at the ends: "  Main / FOH mix 2 " gives
    // main-foh-mix-2. A taken id gets a number, so Stage becomes stage-2. PL 7 would look like a
    // private line and becomes feed-pl-7, and a name with nothing usable becomes party.
    const std::vector<Case> cases = {
        {"its own program party", {stage, program, band}, {"Band"}, {{"band"}}, {}},
        {"a show without program parties",
         {stage},
         {"Program"},
         {{"program"}},
         {program_party("program", "Program")}},
        {"program parties, none of its name",
         {program, stage, band},
         {"Feed 2"},
         {{"feed-2"}},
         {program_party("feed-2", "Feed 2")}},
        {"a crew party of its name is not program",
         {crew_band, program},
         {"Band"},
         {{"band"}},
         {program_party("band", "Band")}},
        {"names compare exactly",
         {program, band},
         {"program"},
         {{"program-2"}},
         {program_party("program-2", "program")}},
        {"an id a crew party has",
         {stage},
         {"Stage"},
         {{"stage-2"}},
         {program_party("stage-2", "Stage")}},
        {"the echo party's id", {stage}, {"Echo"}, {{"echo-2"}}, {program_party("echo-2", "Echo")}},
        {"a private line's id",
         {stage},
         {"PL 7"},
         {{"feed-pl-7"}},
         {program_party("feed-pl-7", "PL 7")}},
        {"words and signs",
         {stage},
         {"  Main / FOH mix 2 "},
         {{"main-foh-mix-2"}},
         {program_party("main-foh-mix-2", "  Main / FOH mix 2 ")}},
        {"letters beyond ASCII",
         {stage},
         {"Música 1"},
         {{"música-1"}},
         {program_party("música-1", "Música 1")}},
        {"a name without letters", {stage}, {"--"}, {{"party"}}, {program_party("party", "--")}},
        {"two feeds of one name share it",
         {stage},
         {"Band", "Band"},
         {{"band"}, {"band"}},
         {program_party("band", "Band")}},
        {"two names of one id",
         {stage},
         {"Band", "band"},
         {{"band"}, {"band-2"}},
         {program_party("band", "Band"), program_party("band-2", "band")}},
        {"two feeds, one with a party of its own",
         {stage, band},
         {"Band", "Program"},
         {{"band"}, {"program"}},
         {program_party("program", "Program")}},
    };
    for (const auto& c : cases) {
        // Each case has a fresh room, with no role presets at all, so neither a talk nor a listen
        // list affects the outcome.
        Room room(Show{c.parties, {}});
        const auto now = Clock::time_point{} + std::chrono::hours(1);
        ConnId conn = 1;
        for (const auto& feed : c.feeds) {
            room.join(conn, feed_join(feed), now);
            room.message(conn++, ClientMsg::Keys{{}, {}}, now);  // as a feed's engine keys
        }
        // Joins while the feeds are on; without a preset it hears every party, program or not.
        room.join(conn, join_as("Anna", "Director"), now);
        // The comparison is strict about order: the show's parties first, then the made ones in
        // the order their feeds joined.
        std::vector<proto::Party> told = c.parties;
        told.insert(told.end(), c.made.begin(), c.made.end());
        EXPECT_EQ(room.parties(), told) << c.what;
        std::vector<proto::Party> welcomed;
        for (const auto& action : room.take_actions()) {
            const auto* send = std::get_if<Send>(&action);
            // After the loop above `conn` is Anna's number, so the feeds' own welcomes are passed
            // over.
            if (!send || send->conn != conn) continue;
            if (const auto* w = send->msg.get_if<ServerMsg::Welcome>()) welcomed = w->parties;
        }
        EXPECT_EQ(welcomed, told) << c.what;
        const auto roster = room.roster();
        ASSERT_EQ(roster.size(), c.feeds.size() + 1) << c.what;
        // The feeds joined first and in order, so roster[i] is feeds[i] and Anna comes last.
        for (std::size_t i = 0; i < c.feeds.size(); ++i) {
            EXPECT_EQ(roster[i].talking, c.talking[i]) << c.what << ": " << c.feeds[i];
            // The one listener is Anna. The feeds keyed an empty listen list, so two feeds sharing
            // a party do not hear each other.
            EXPECT_EQ(room.listeners_of(roster[i].id).size(), 1u) << c.what << ": " << c.feeds[i];
        }
    }
}

TEST_F(RoomTest, AFeedsOwnPartyComesAndGoesWithTheFeed) {
    join(1, "Anna", "Director");
    // Keying without band or program means that neither feed is heard until it is asked for, which
    // the empty slots further down depend on.
    keys(1, {}, {"stage", "cams"});
    join(2, "Ben", "Camera");
    keys(2, {}, {"cams"});
    clear();
    const auto band = join_feed(3, "Band");
    auto with_band = test_show().parties;
    with_band.push_back(program_party("band", "Band"));
    EXPECT_EQ(got<ServerMsg::Welcome>(3).at(0).parties, with_band);
    // Those already in are told of it, and hear it once they listen to it, a camera as well as a
    // director: a program party is every role's to hear.
    for (ConnId conn : {1, 2}) {
        const auto told = got<ServerMsg::Parties>(conn);
        ASSERT_EQ(told.size(), 1u) << conn;
        EXPECT_EQ(told[0].parties, with_band) << conn;
        EXPECT_EQ(told[0].roles, test_show().roles) << conn;
        EXPECT_TRUE(got<ServerMsg::Slot>(conn).empty()) << conn;
    }
    keys(1, {}, {"stage", "cams", "band"});
    keys(2, {}, {"cams", "band"});
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, band, {"band"}}}));
    EXPECT_EQ(got<ServerMsg::Slot>(2), (std::vector<ServerMsg::Slot>{{0, band, {"band"}}}));

    // Listen-only: nobody talks on it but the feed, whatever the role allows.
    clear();
    keys(1, {"stage", "band"}, {"stage", "cams", "band"});
    // Ben listens to band but not to stage, so a slot here would mean that Anna had got onto band.
    EXPECT_TRUE(got<ServerMsg::Slot>(2).empty());
    EXPECT_EQ(room.roster().at(0).talking, (std::vector<std::string>{"stage"}));
    // A feed of another name is not on it either.
    const auto program = join_feed(4, "Program");
    EXPECT_EQ(room.roster().at(3).talking, (std::vector<std::string>{"program"}));
    EXPECT_EQ(room.listeners_of(program).size(), 0u);
    // No live media was reported for this feed, so closing its connection removes it at once, with
    // no time to come back.
    room.closed(4, now);
    clear();

    // A feed whose signalling dropped keeps its party while it may come back.
    room.set_media_alive(band, true);
    room.closed(3, now);
    EXPECT_TRUE(got<ServerMsg::Parties>(1).empty());
    EXPECT_EQ(room.parties(), with_band);
    // Gone for good: so is its party, and its listeners' slots.
    room.tick(now + Room::resume_grace + std::chrono::seconds(1));
    for (ConnId conn : {1, 2}) {
        const auto told = got<ServerMsg::Parties>(conn);
        ASSERT_EQ(told.size(), 1u) << conn;
        EXPECT_EQ(told[0].parties, test_show().parties) << conn;
        EXPECT_EQ(got<ServerMsg::Slot>(conn), (std::vector<ServerMsg::Slot>{{0, std::nullopt, {}}}))
            << conn;
    }
    EXPECT_EQ(room.parties(), test_show().parties);
    EXPECT_EQ(room.roster().size(), 2u);

    // The feed back (its runner restarted): those who kept listening hear it again, on the same
    // party.
    clear();
    // The feed returns as a new station on a new connection. Anna and Ben send no keys in between:
    // the room still has band among those they asked for, and the party gets the same id again.
    const auto back = join_feed(5, "Band");
    EXPECT_EQ(got<ServerMsg::Slot>(2), (std::vector<ServerMsg::Slot>{{0, back, {"band"}}}));
    EXPECT_EQ(room.listeners_of(back).size(), 2u);
}

TEST_F(RoomTest, TwoFeedsOfOneNameKeepTheirPartyUntilTheLastLeaves) {
    join(1, "Anna", "Director");
    join_feed(2, "Band");
    join_feed(3, "Band");
    keys(1, {}, {"band"});
    clear();
    auto with_band = test_show().parties;
    with_band.push_back(program_party("band", "Band"));

    // No media was reported alive, so the first feed leaves for good here, and the party stays for
    // the second one's sake.
    room.closed(2, now);
    EXPECT_TRUE(got<ServerMsg::Parties>(1).empty());
    EXPECT_EQ(room.parties(), with_band);
    // With the first feed gone, the second has moved up from index 2 to 1.
    EXPECT_EQ(room.roster().at(1).talking, (std::vector<std::string>{"band"}));
    room.closed(3, now);
    ASSERT_EQ(got<ServerMsg::Parties>(1).size(), 1u);
    EXPECT_EQ(got<ServerMsg::Parties>(1).at(0).parties, test_show().parties);
}

TEST_F(RoomTest, AStationThatJoinsOrIsMovedWhileAFeedIsOnListensToItsParty) {
    const auto c = join(1, "Carl", "Camera");
    keys(1, {}, {"cams"});
    const auto band = join_feed(2, "Band");
    clear();

    join(3, "Anna", "Director");
    // Anna has sent no keys. The made party is among those she hears from the start, though no
    // preset lists it.
    EXPECT_EQ(got<ServerMsg::Slot>(3), (std::vector<ServerMsg::Slot>{{0, band, {"band"}}}));

    // Carl's keys asked for cams alone, so the band slot he gets comes from the change of role.
    // The Moved message brings the parties along, the made one included.
    room.message(3, ClientMsg::Move{c, "Director"}, now);
    const auto moved = got<ServerMsg::Moved>(1);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].parties, room.parties());
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, band, {"band"}}}));
    clear();
    // A move made on the room itself, with the mover given by name instead of by a station that
    // manages.
    ASSERT_TRUE(room.move_station(c, "Camera", "Operator"));
    EXPECT_EQ(got<ServerMsg::Moved>(1).at(0).parties, room.parties());
    // No Slot message, since nothing changes for him: he was hearing band already and goes on in
    // the same slot.
    EXPECT_TRUE(got<ServerMsg::Slot>(1).empty());
    EXPECT_EQ(room.listeners_of(band).size(), 2u);
}

// A server started again: the crew's phones are back before the computer's feed, and key the
// feed's party they listened to while it is not there yet.
TEST_F(RoomTest, AStationThatKeysAFeedsPartyBeforeTheFeedIsOnHearsItOnceItIs) {
    const auto carl = join(1, "Carl", "Camera");
    keys(1, {}, {"cams", "band"});
    join(2, "Dora", "Camera");
    keys(2, {}, {"cams"});
    // Keys sent again replace those it waited with.
    join(3, "Fay", "Camera");
    keys(3, {}, {"cams", "band"});
    keys(3, {}, {"cams"});
    // Gives an empty list for a station that is not there, so a wrong id fails the comparison
    // instead of stopping the test.
    const auto listening = [&](proto::StationId id) {
        for (const auto& view : room.station_views())
            if (view.id == id) return view.listening;
        return std::vector<std::string>{};
    };
    // A party that does not exist yet is remembered but not reported as listened to. It shows up
    // in the list once the feed has brought it, as the last check finds.
    EXPECT_EQ(listening(carl), (std::vector<std::string>{"cams"}));
    clear();

    const auto band = join_feed(4, "Band");
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, band, {"band"}}}));
    EXPECT_TRUE(got<ServerMsg::Slot>(2).empty());
    EXPECT_TRUE(got<ServerMsg::Slot>(3).empty());
    ASSERT_EQ(room.listeners_of(band).size(), 1u);
    EXPECT_EQ(room.listeners_of(band)[0].station, carl);
    EXPECT_EQ(listening(carl), (std::vector<std::string>{"cams", "band"}));
}

TEST_F(RoomTest, ANewShowGivesTheFeedItsProgramPartyOrMakesOneAgain) {
    join(1, "Anna", "Director");
    const auto band = join_feed(2, "Band");
    keys(1, {}, {"stage", "band"});
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, band, {"band"}}}));
    clear();

    // The show's own program party of that name takes the place of the one made for it, under
    // the same id: Anna goes on hearing the feed.
    auto show = test_show();
    show.parties.push_back({"band", "Band", "green", true, std::nullopt});
    room.set_show(show);
    ASSERT_EQ(got<ServerMsg::Parties>(1).size(), 1u);
    // The green party replaces the gray one instead of standing beside it: five parties, not six.
    EXPECT_EQ(got<ServerMsg::Parties>(1).back().parties, show.parties);
    EXPECT_EQ(room.parties(), show.parties);
    // Slots go by party id, and that did not change, so there is nothing to tell Anna.
    EXPECT_TRUE(got<ServerMsg::Slot>(1).empty());
    EXPECT_EQ(room.listeners_of(band).size(), 1u);

    // A show without it makes it again.
    clear();
    room.set_show(test_show());
    auto with_band = test_show().parties;
    with_band.push_back(program_party("band", "Band"));
    EXPECT_EQ(got<ServerMsg::Parties>(1).back().parties, with_band);
    EXPECT_EQ(room.listeners_of(band).size(), 1u);

    // A show whose crew party takes the id moves the feed's party to another.
    clear();
    show = test_show();
    // The crew party takes the id band under another name, and being no listen-only party it
    // cannot serve the feed, which is moved to band-2.
    show.parties.push_back({"band", "Band crew", "green", false, std::nullopt});
    room.set_show(show);
    auto moved = show.parties;
    moved.push_back(program_party("band-2", "Band"));
    EXPECT_EQ(got<ServerMsg::Parties>(1).back().parties, moved);
    EXPECT_EQ(got<ServerMsg::Roster>(1).back().stations.at(1).talking,
              (std::vector<std::string>{"band-2"}));
    // Anna's keys name band, which is now the crew's party. She does not follow the feed to
    // band-2, so her slot is freed.
    EXPECT_EQ(got<ServerMsg::Slot>(1), (std::vector<ServerMsg::Slot>{{0, std::nullopt, {}}}));
}

TEST_F(RoomTest, PingsArePongedUnlessSwitchedOff) {
    join(1, "Anna", "Director");
    room.message(1, ClientMsg::Ping{42}, now);
    EXPECT_EQ(got<ServerMsg::Pong>(1), (std::vector<ServerMsg::Pong>{{42}}));
    clear();
    // The hooks change how the room behaves from outside, here so that a client can be tried
    // against a server that has gone quiet.
    room.hooks.answer_pings = false;
    room.message(1, ClientMsg::Ping{43}, now);
    EXPECT_TRUE(got<ServerMsg::Pong>(1).empty());
}

TEST_F(RoomTest, AnsweredCallOpensAPrivateLineUntilHangUp) {
    const auto a = join(1, "Anna", "Director");
    const auto b = join(2, "Ben", "Camera");
    clear();
    room.message(1, ClientMsg::Signal{proto::SignalKind::Call, proto::Target::station(b)}, now);
    const auto started = got<ServerMsg::CallStarted>(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].to_name, "Ben");
    const auto rings = got<ServerMsg::Signal>(2);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].kind, proto::SignalKind::Call);
    EXPECT_EQ(rings[0].from, a);
    // Both ends know the call by one id, which the callee sends back to answer or decline it.
    EXPECT_EQ(rings[0].id, started[0].id);

    room.message(2, ClientMsg::AnswerCall{rings[0].id}, now);
    const auto ended = got<ServerMsg::CallEnded>(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, proto::CallEndReason(proto::CallEndReason::Answered{b, "Ben"}));
    const auto line_a = got<ServerMsg::PrivateLine>(1);
    const auto line_b = got<ServerMsg::PrivateLine>(2);
    ASSERT_EQ(line_a.size(), 1u);
    ASSERT_EQ(line_b.size(), 1u);
    EXPECT_TRUE(proto::is_private(line_a[0].party.id));
    // Both get the very same party, while `with` names the other side to each.
    EXPECT_EQ(line_a[0].party, line_b[0].party);
    EXPECT_EQ(line_a[0].with, b);
    EXPECT_EQ(line_b[0].with, a);

    // Either side may hang up. Here it is the one who was called, and both are told.
    room.message(2, ClientMsg::HangUp{line_b[0].party.id}, now);
    EXPECT_EQ(got<ServerMsg::PrivateLineClosed>(1).size(), 1u);
    EXPECT_EQ(got<ServerMsg::PrivateLineClosed>(2).size(), 1u);
}

TEST_F(RoomTest, CallsEndUnavailableDeclinedOrUnanswered) {
    join(1, "Anna", "Director");
    const auto b = join(2, "Ben", "Camera");
    clear();
    using R = proto::CallEndReason;
    // Nobody listens on lights.
    room.message(1, ClientMsg::Signal{proto::SignalKind::Call, proto::Target::party("lights")},
                 now);
    // A call that would ring nowhere ends at once, without waiting for the timeout.
    EXPECT_EQ(got<ServerMsg::CallEnded>(1).at(0).reason, R(R::Unavailable{}));
    clear();

    room.message(1, ClientMsg::Signal{proto::SignalKind::Call, proto::Target::station(b)}, now);
    room.message(2, ClientMsg::DeclineCall{got<ServerMsg::Signal>(2).at(0).id}, now);
    EXPECT_EQ(got<ServerMsg::CallEnded>(1).at(0).reason, R(R::Declined{"Ben"}));
    clear();

    room.message(1, ClientMsg::Signal{proto::SignalKind::Call, proto::Target::party("cams")}, now);
    EXPECT_EQ(got<ServerMsg::Signal>(2).at(0).party, "cams");
    // The timeout counts as reached at exactly this moment, unlike the grace time for detached
    // stations, which has to be passed.
    room.tick(now + Room::call_timeout);
    EXPECT_EQ(got<ServerMsg::CallEnded>(1).at(0).reason, R(R::NoAnswer{}));
    // The callee is told as well, so that the ringing can stop there too.
    EXPECT_EQ(got<ServerMsg::CallEnded>(2).at(0).reason, R(R::NoAnswer{}));
}

TEST_F(RoomTest, TextsReachListenersOrComeBackUndelivered) {
    const auto a = join(1, "Anna", "Director");
    join(2, "Ben", "Camera");
    clear();
    room.message(1, ClientMsg::Text{proto::Target::party("cams"), "rolling"}, now);
    const auto texts = got<ServerMsg::Text>(2);
    ASSERT_EQ(texts.size(), 1u);
    // The text carries the sender's name and role beside the id, and the party it was sent to.
    EXPECT_EQ(texts[0], (ServerMsg::Text{a, "Anna", "Director", "cams", "rolling"}));

    room.message(1, ClientMsg::Text{proto::Target::party("lights"), "anyone?"}, now);
    EXPECT_EQ(got<ServerMsg::Error>(1),
              (std::vector<ServerMsg::Error>{{"Nobody there to read your message"}}));
}

TEST_F(RoomTest, RejoinWithTheSessionResumesTheStation) {
    const auto a = join(1, "Anna", "Director");
    const auto session = *got<ServerMsg::Welcome>(1).at(0).session;
    // Reported before the connection closes, since that is when the room decides whether to keep
    // the station's place.
    room.set_media_alive(a, true);
    room.closed(1, now);
    clear();

    auto rejoin = join_as("Anna", "Director");
    rejoin.resume = session;
    rejoin.keep_media = true;
    // A new connection number, two seconds later and so within the grace time. The session alone
    // ties it to the old station, which keeps its id.
    room.join(3, rejoin, now + std::chrono::seconds(2));
    const auto welcome = got<ServerMsg::Welcome>(3).at(0);
    EXPECT_EQ(welcome.station_id, a);
    EXPECT_TRUE(welcome.resumed);
    EXPECT_TRUE(welcome.media_kept);
    EXPECT_EQ(room.conn_of(a), 3u);

    // Without media the place is not kept.
    room.set_media_alive(a, false);
    room.closed(3, now);
    room.join(4, rejoin, now);
    EXPECT_FALSE(got<ServerMsg::Welcome>(4).at(0).resumed);
}

TEST_F(RoomTest, DetachedStationsExpire) {
    const auto a = join(1, "Anna", "Director");
    room.set_media_alive(a, true);
    room.closed(1, now);
    // The bound is inclusive: at exactly the grace time the station is still listed, and a second
    // later it is gone.
    room.tick(now + Room::resume_grace);
    EXPECT_EQ(room.roster().size(), 1u);
    room.tick(now + Room::resume_grace + std::chrono::seconds(1));
    EXPECT_TRUE(room.roster().empty());
}

TEST_F(RoomTest, HeldJoinWaitsForADirector) {
    join(1, "Anna", "Director");
    clear();
    // Set after Anna is in, so that there is a director to ask; the next join is the one held.
    room.hooks.hold_next_join = true;
    room.join(2, join_as("Guest", "Camera"), now);
    const auto waiting = got<ServerMsg::Waiting>(2);
    ASSERT_EQ(waiting.size(), 1u);
    const auto requests = got<ServerMsg::Requests>(1);
    ASSERT_EQ(requests.back().requests.size(), 1u);
    EXPECT_EQ(requests.back().requests[0].name, "Guest");

    // Messages while waiting are not taken.
    room.message(2, ClientMsg::Ping{1}, now);
    EXPECT_TRUE(got<ServerMsg::Pong>(2).empty());

    // The role given with the approval wins: the guest asked for Camera and is welcomed as
    // Director.
    room.message(1, ClientMsg::Approve{waiting[0].request, "Director"}, now);
    const auto welcome = got<ServerMsg::Welcome>(2);
    ASSERT_EQ(welcome.size(), 1u);
    EXPECT_EQ(welcome[0].role, "Director");
    EXPECT_TRUE(got<ServerMsg::Requests>(1).back().requests.empty());
}

// A name goes to every phone: what would cut it short, break a line or turn the text after it
// around is taken out, whether the station is let in at once or waits.
TEST_F(RoomTest, NamesLoseControlsSeparatorsAndBidirectionalControls) {
    // The length is spelled out because the null byte would end the text at "An". Counted in
    // UTF-8: 2 for "An", 1 for the null, 2 for "na" and 3 for each of the two marks make 11.
    join(1, std::string("An\0na\u2028\u202E", 11), "Director");
    room.hooks.hold_next_join = true;
    room.join(2, join_as("\u2066Guest\u2069\n\u200F", "Camera"), now);
    // The held guest is listed under the requests and not among the stations, so both paths are
    // seen to strip the name.
    ASSERT_EQ(room.station_views().size(), 1u);
    EXPECT_EQ(room.station_views()[0].name, "Anna");
    ASSERT_EQ(room.request_views().size(), 1u);
    EXPECT_EQ(room.request_views()[0].name, "Guest");
    EXPECT_EQ(got<ServerMsg::Requests>(1).back().requests.at(0).name, "Guest");
    EXPECT_EQ(got<ServerMsg::Roster>(1).back().stations.at(0).name, "Anna");
}

TEST_F(RoomTest, DenialsAndRemovalsCloseTheConnection) {
    room.hooks.deny_next_join = {{"Sign in first", proto::DenyReason::SignIn}};
    room.join(1, join_as("Anna", "Director"), now);
    EXPECT_EQ(got<ServerMsg::Denied>(1),
              (std::vector<ServerMsg::Denied>{{"Sign in first", proto::DenyReason::SignIn}}));
    // Filled by the drain inside got() above, which is why the denial is read first.
    EXPECT_EQ(closed, (std::vector<ConnId>{1}));

    join(2, "Anna", "Director");
    const auto b = join(3, "Ben", "Camera");
    clear();
    room.message(3, ClientMsg::Remove{1}, now);  // a camera may not remove anyone
    EXPECT_TRUE(closed.empty());
    room.message(2, ClientMsg::Remove{b}, now);
    EXPECT_EQ(got<ServerMsg::Denied>(3).at(0).reason, proto::DenyReason::Removed);
    // Holds every closing since the clear, so this also shows that Ben's own attempt closed
    // nothing.
    EXPECT_EQ(closed, (std::vector<ConnId>{3}));
    EXPECT_EQ(room.roster().size(), 1u);
}

TEST_F(RoomTest, MovedStationsHearTheirNewRole) {
    join(1, "Anna", "Director");
    const auto b = join(2, "Ben", "Camera");
    clear();
    room.message(2, ClientMsg::Move{b, "Director"}, now);  // not a manager
    EXPECT_TRUE(got<ServerMsg::Moved>(2).empty());
    room.message(1, ClientMsg::Move{b, "Director"}, now);
    const auto moved = got<ServerMsg::Moved>(2);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].role, "Director");
    // The one moved is told who did it, and the right to manage comes with the new role at once.
    EXPECT_EQ(moved[0].by, "Anna");
    EXPECT_TRUE(moved[0].can_manage);
}

TEST_F(RoomTest, OffersGoToTheMediaLayer) {
    const auto a = join(1, "Anna", "Director");
    room.message(1, ClientMsg::Offer{"v=0", "0", {"1", "2"}}, now);
    // `offers` is read directly here, so nothing else would fetch the actions from the room.
    drain();
    ASSERT_EQ(offers.size(), 1u);
    // The offer is passed on under the station's id rather than the connection's, the same id by
    // which set_media_alive later reports on it.
    EXPECT_EQ(offers[0].station, a);
    EXPECT_EQ(offers[0].offer.sdp, "v=0");
}

}  // namespace
}  // namespace stand_in

// What one station can leave with the server: its texts are cut where they are taken, so that
// the crew list and the status document stay small whatever a crowd of stations sends.

#include "station_texts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_api.hpp"
#include "room.hpp"

namespace stand_in {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

TEST(FirstChars, CutsWhereACharacterBegins) {
    const std::string e = "\xC3\xA9";             // é, two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // 𝄞, four bytes
    const struct {
        const char* name;
        std::string text;
        std::size_t max;
        std::string kept;
    } cases[] = {
        {"shorter stays", "Anna", 64, "Anna"},
        {"exactly the bound stays", std::string(64, 'a'), 64, std::string(64, 'a')},
        {"ASCII is cut", std::string(65, 'a'), 64, std::string(64, 'a')},
        {"two-byte characters count once",
         [&] {
             std::string s;
             for (int i = 0; i < 70; ++i) s += e;
             return s;
         }(),
         64,
         [&] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += e;
             return s;
         }()},
        {"four-byte characters count once", "ab" + clef + clef + "cd", 3, "ab" + clef},
        {"nothing kept", "abc", 0, ""},
        {"empty stays empty", "", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.max), c.kept) << c.name;
}

Show show_with_a_long_role() {
    Show show;
    show.parties = {{"stage", "Stage", "blue", false, std::nullopt},
                    {"cams", "Cameras", "red", false, std::nullopt}};
    proto::RolePreset crew;
    crew.name = "Crew";
    crew.listen = {"stage"};
    proto::RolePreset director;
    director.name = "Director";
    proto::RolePreset long_role;
    long_role.name = "Assistant to the second unit's lighting and camera crew on the night shift";
    show.roles = {crew, director, long_role};
    return show;
}

ClientMsg::Join join_with_role(std::string name, std::string role) {
    ClientMsg::Join j;
    j.version = 2;
    j.name = std::move(name);
    j.role = std::move(role);
    return j;
}

class StationTexts : public ::testing::Test {
  protected:
    Room room{show_with_a_long_role()};
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::map<ConnId, std::vector<ServerMsg>> inbox;

    void drain() {
        for (auto& action : room.take_actions()) {
            if (auto* s = std::get_if<Send>(&action)) inbox[s->conn].push_back(s->msg);
        }
    }
    const Room::StationView& view(proto::StationId id) {
        static Room::StationView none;
        views = room.station_views();
        for (const auto& v : views) {
            if (v.id == id) return v;
        }
        return none;
    }
    proto::StationId join(ConnId conn, ClientMsg::Join j) {
        room.join(conn, j, now);
        drain();
        for (const auto& m : inbox[conn]) {
            if (const auto* w = m.get_if<ServerMsg::Welcome>()) return w->station_id;
        }
        return 0;
    }
    std::vector<Room::StationView> views;
};

TEST_F(StationTexts, ANameAndARoleTheShowLacksAreCut) {
    const auto a = join(1, join_with_role(std::string(600'000, 'n'), std::string(600'000, 'r')));
    ASSERT_NE(a, 0u);
    EXPECT_EQ(view(a).name, std::string(max_name_chars, 'n'));
    EXPECT_EQ(view(a).role, std::string(max_name_chars, 'r'));
    EXPECT_EQ(room.roster().at(0).name, std::string(max_name_chars, 'n'));

    const std::string long_role = show_with_a_long_role().roles[2].name;
    ASSERT_GT(long_role.size(), max_name_chars);
    const auto b = join(2, join_with_role("Bo", long_role));
    EXPECT_EQ(view(b).role, long_role) << "a role of the show is its name, whatever its length";
}

TEST_F(StationTexts, AJoinRequestKeepsACutNameAndOnlyWhetherItCarriedAToken) {
    room.hooks.hold_next_join = true;
    auto j = join_with_role(std::string(100'000, 'q'), "Crew");
    j.token = std::string(500'000, 't');
    room.join(1, j, now);
    drain();
    const auto requests = room.request_views();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, std::string(max_name_chars, 'q'));
    EXPECT_TRUE(requests[0].verified);

    const auto d = join(2, join_with_role("Dee", "Director"));
    room.message(2, ClientMsg::Approve{requests[0].id, std::string(100'000, 'x')}, now);
    drain();
    const auto stations = room.station_views();
    ASSERT_EQ(stations.size(), 2u);
    const auto& let_in = stations[0].id == d ? stations[1] : stations[0];
    EXPECT_EQ(let_in.role, std::string(max_name_chars, 'x'));
}

TEST_F(StationTexts, AMoveToARoleTheShowLacksIsCut) {
    join(1, join_with_role("Dee", "Director"));
    const auto b = join(2, join_with_role("Bo", "Crew"));
    room.message(1, ClientMsg::Move{b, std::string(100'000, 'm')}, now);
    drain();
    EXPECT_EQ(view(b).role, std::string(max_name_chars, 'm'));
    const ServerMsg::Moved* moved = nullptr;
    for (const auto& m : inbox[2]) {
        if (m.get_if<ServerMsg::Moved>()) moved = m.get_if<ServerMsg::Moved>();
    }
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->role, std::string(max_name_chars, 'm'));
}

// A director's move or approval names a role as a phone does; padded or in other letters, the
// station gets the show's own name for it.
TEST_F(StationTexts, AMoveOrApprovalToAPaddedShowRoleGivesTheShowsName) {
    const std::string padded = std::string(200, ' ') + "cREW\u3000";
    join(1, join_with_role("Dee", "Director"));
    const auto b = join(2, join_with_role("Bo", "Director"));
    room.message(1, ClientMsg::Move{b, padded}, now);
    drain();
    EXPECT_EQ(view(b).role, "Crew");

    room.hooks.hold_next_join = true;
    room.join(3, join_with_role("Cy", "Crew"), now);
    drain();
    ASSERT_EQ(room.request_views().size(), 1u);
    room.message(1, ClientMsg::Approve{room.request_views()[0].id, padded}, now);
    drain();
    ASSERT_EQ(room.station_views().size(), 3u);
    EXPECT_EQ(room.station_views().back().role, "Crew");
}

TEST_F(StationTexts, AMessageIsCutToTheStationsOwnBound) {
    join(1, join_with_role("Ana", "Crew"));
    const auto b = join(2, join_with_role("Bo", "Crew"));
    inbox.clear();
    room.message(1, ClientMsg::Text{proto::Target::station(b), std::string(900'000, 'm')}, now);
    drain();
    ASSERT_EQ(inbox[2].size(), 1u);
    EXPECT_EQ(inbox[2][0].get_if<ServerMsg::Text>()->text, std::string(max_message_chars, 'm'));
}

TEST_F(StationTexts, KeysNameOnlyPartiesAStationCanBeOnEachOnce) {
    const auto a = join(1, join_with_role("Ana", "Director"));
    std::vector<std::string> keyed;
    for (int i = 0; i < 50'000; ++i) keyed.push_back("made-up " + std::to_string(i));
    keyed.insert(keyed.end(), {"stage", "stage", "echo", "cams", "pl-7", "stage"});
    room.message(1, ClientMsg::Keys{keyed, keyed}, now);
    drain();
    const std::vector<std::string> kept{"stage", "echo", "cams"};
    EXPECT_EQ(view(a).listening, kept);
    EXPECT_EQ(view(a).talking, kept);
}

// The worst a full intercom of stations from the network can do to the status document: texts
// past every bound, of the widest characters in JSON (control characters, written as six
// bytes), keys for parties that don't exist, and every join request place taken.
TEST_F(StationTexts, AFullIntercomKeepsTheStatusDocumentSmall) {
    const std::string wide(5 * max_name_chars, '\x01');
    ConnId conn = 0;
    std::uint32_t address = 0xC0A80A00;
    // Talking on no party of the show, so that no station gets audio slots to work out.
    std::vector<std::string> made_up;
    for (int i = 0; i < 200; ++i) made_up.push_back("p" + std::to_string(i) + wide);
    std::vector<std::string> keyed = made_up;
    keyed.insert(keyed.end(), {"stage", "cams", "echo"});
    room.guests_may_ask = true;
    for (std::size_t i = 0; i < Room::max_waiting; ++i) {
        room.connected(++conn, {++address, false});
        auto j = join_with_role(wide, wide);
        j.guest_id = wide;
        room.join(conn, j, now);
    }
    room.guests_may_ask.reset();
    while (room.station_views().size() + room.request_views().size() < Room::max_network_stations) {
        room.connected(++conn, {++address, false});
        room.join(conn, join_with_role(wide, wide), now);
        room.message(conn, ClientMsg::Keys{made_up, keyed}, now);
        room.message(conn, ClientMsg::Camera{65535}, now);
        // Its signalling drops, its media lives on and keeps it listed: the room then has
        // nobody to send each longer crew list to, which keeps the test quick.
        room.set_media_alive(room.station_views().back().id, true);
        room.closed(conn, now);
        (void)room.take_actions();
    }
    ASSERT_EQ(room.request_views().size(), Room::max_waiting);
    HttpApi api(room, std::string(64, '\x01'), 7700, {}, now);
    const std::string status = api.status_document(now).dump();
    // The application reads 1 MiB of it: a quarter of that at most.
    EXPECT_LT(status.size(), std::size_t{1} << 18) << status.size();
}

}  // namespace
}  // namespace stand_in

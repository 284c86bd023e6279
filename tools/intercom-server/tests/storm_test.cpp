// The stand-in server is what phones on the local network reach, so it must survive peers
// that misbehave: repeated joins, crowds leaving at once, readers that stop reading,
// connections that never upgrade, and a full descriptor table.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network_namespace.hpp"
#include "room.hpp"
#include "server.hpp"
#include "skip_unless_ci.hpp"
#include "stand_in/stand_in_peer.hpp"
#include "station_texts.hpp"

namespace stand_in {
namespace {

using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;

Show crew_show() {
    Show show;
    show.parties = {{"stage", "Stage", "blue", false, std::nullopt}};
    proto::RolePreset crew;
    crew.name = "Crew";
    crew.listen = {"stage"};
    crew.talk = std::vector<std::string>{"stage"};
    show.roles = {crew};
    return show;
}

ClientMsg::Join crew_join(std::string name) {
    ClientMsg::Join j;
    j.version = 2;
    j.name = std::move(name);
    j.role = "Crew";
    return j;
}

template <class M>
std::size_t count_sends(const std::vector<Action>& actions) {
    std::size_t n = 0;
    for (const auto& a : actions) {
        if (const auto* send = std::get_if<Send>(&a); send && send->msg.get_if<M>()) ++n;
    }
    return n;
}

TEST(RoomStorm, ASecondJoinOnOneConnectionIsRefusedAndLeavesNoGhost) {
    Room room(crew_show());
    const auto now = Clock::time_point{} + 1h;
    room.message(1, crew_join("Anna"), now);
    (void)room.take_actions();
    for (int i = 0; i < 20; ++i) room.message(1, crew_join("Ghost"), now);
    const auto actions = room.take_actions();
    EXPECT_EQ(count_sends<ServerMsg::Error>(actions), 20u);
    EXPECT_EQ(count_sends<ServerMsg::Welcome>(actions), 0u);
    EXPECT_EQ(count_sends<ServerMsg::Roster>(actions), 0u);
    ASSERT_EQ(room.roster().size(), 1u);
    EXPECT_EQ(room.roster()[0].name, "Anna");
    room.closed(1, now);
    (void)room.take_actions();
    EXPECT_TRUE(room.roster().empty());
}

TEST(RoomStorm, StationsLeavingTogetherCostOneRosterPerStationLeft) {
    Room room(crew_show());
    const auto now = Clock::time_point{} + 1h;
    constexpr ConnId kStations = 120;
    for (ConnId c = 1; c <= kStations; ++c) {
        room.message(c, crew_join("S" + std::to_string(c)), now);
        room.message(c, ClientMsg::Keys{{"stage"}, {"stage"}}, now);
    }
    (void)room.take_actions();
    for (ConnId c = 1; c <= kStations / 2; ++c) room.closed(c, now);
    const auto actions = room.take_actions();
    // Each remaining station gets the final roster once, not once per leaver.
    EXPECT_EQ(count_sends<ServerMsg::Roster>(actions), kStations / 2);
    for (const auto& a : actions) {
        if (const auto* send = std::get_if<Send>(&a)) {
            if (const auto* roster = send->msg.get_if<ServerMsg::Roster>()) {
                EXPECT_EQ(roster->stations.size(), kStations / 2);
            }
        }
    }
    EXPECT_EQ(room.roster().size(), kStations / 2);
}

constexpr Origin from_network(std::uint32_t address) { return {address, false}; }
constexpr std::uint32_t phone_address = 0xC0A80A14;  // 192.168.10.20

// The room as the I/O layer drives it for peers of the network: each connection is announced
// with its origin before it joins.
class NetworkRoom {
  public:
    Room room{crew_show()};
    Clock::time_point now = Clock::time_point{} + 1h;
    std::vector<ConnId> closed;
    std::map<ConnId, std::vector<proto::ServerMsg>> inbox;

    // Joins from `origin`; the station id, or nothing when it was not let in at once.
    std::optional<proto::StationId> join(ConnId conn, Origin origin, bool guest = false) {
        room.connected(conn, origin);
        auto j = crew_join("S" + std::to_string(conn));
        if (guest) j.guest_id = "g" + std::to_string(conn);
        room.message(conn, j, now);
        drain();
        for (const auto& m : inbox[conn]) {
            if (const auto* w = m.get_if<ServerMsg::Welcome>()) return w->station_id;
        }
        return std::nullopt;
    }
    template <class M>
    std::vector<M> got(ConnId conn) {
        drain();
        std::vector<M> out;
        for (const auto& m : inbox[conn]) {
            if (const auto* v = m.get_if<M>()) out.push_back(*v);
        }
        return out;
    }
    void tick(std::chrono::milliseconds later) {
        now += later;
        room.tick(now);
        drain();
    }
    bool in_roster(const std::string& name) const {
        const auto roster = room.roster();
        return std::any_of(roster.begin(), roster.end(),
                           [&](const proto::StationInfo& s) { return s.name == name; });
    }

  private:
    void drain() {
        for (auto& action : room.take_actions()) {
            if (auto* send = std::get_if<Send>(&action)) inbox[send->conn].push_back(send->msg);
            if (auto* c = std::get_if<Close>(&action)) closed.push_back(c->conn);
        }
    }
};

// A join and then silence: a station from the network that sets up no media is gone once the
// time for it has passed, while this computer's stations, stations with media and people
// waiting to be let in stay.
TEST(RoomStorm, AStationFromTheNetworkThatSetsUpNoMediaIsDropped) {
    NetworkRoom r;
    ASSERT_TRUE(r.join(1, from_network(phone_address)));
    const auto with_media = r.join(2, from_network(phone_address + 1));
    ASSERT_TRUE(with_media);
    ASSERT_TRUE(r.join(3, Origin{0x7F000001, true}));
    r.room.guests_may_ask = true;
    r.join(4, from_network(phone_address + 2), true);
    ASSERT_EQ(r.got<ServerMsg::Waiting>(4).size(), 1u);

    r.tick(5s);
    r.room.set_media_alive(*with_media, true);
    r.tick(5s);
    EXPECT_TRUE(r.in_roster("S1")) << "dropped before its time was up";
    r.tick(1s);
    EXPECT_FALSE(r.in_roster("S1"));
    EXPECT_EQ(r.closed, std::vector<ConnId>{1});
    EXPECT_EQ(r.got<ServerMsg::Error>(1).at(0).message, Room::no_media_text);
    EXPECT_TRUE(r.in_roster("S2"));
    EXPECT_TRUE(r.in_roster("S3")) << "this computer's station";
    r.tick(1h);
    EXPECT_EQ(r.closed, std::vector<ConnId>{1});
    ASSERT_EQ(r.room.request_views().size(), 1u) << "a request waits as long as it takes";

    // Let in, it owes its media from then on.
    ASSERT_TRUE(r.room.approve_request(r.room.request_views()[0].id, "Crew", r.now));
    r.tick(10s);
    EXPECT_TRUE(r.in_roster("S4"));
    r.tick(1s);
    EXPECT_FALSE(r.in_roster("S4"));
}

TEST(RoomStorm, AResumeThatKeepsNoMediaOwesItAgain) {
    NetworkRoom r;
    const auto station = r.join(1, from_network(phone_address));
    ASSERT_TRUE(station);
    const auto session = r.got<ServerMsg::Welcome>(1).at(0).session;
    r.room.set_media_alive(*station, true);
    r.tick(1min);
    r.room.closed(1, r.now);

    auto resume = crew_join("S1");
    resume.resume = session;
    resume.keep_media = false;
    r.room.connected(2, from_network(phone_address + 7));
    r.room.message(2, resume, r.now);
    ASSERT_TRUE(r.got<ServerMsg::Welcome>(2).at(0).resumed);
    r.tick(10s);
    EXPECT_TRUE(r.in_roster("S1"));
    r.tick(1s);
    EXPECT_FALSE(r.in_roster("S1"));
    EXPECT_EQ(r.closed, std::vector<ConnId>{2});
}

// Join requests are few per address and few in all; stations from the network are capped, and
// this computer's stations get in whatever the network holds.
TEST(RoomStorm, RequestsAndStationsFromTheNetworkAreCapped) {
    NetworkRoom r;
    r.room.guests_may_ask = true;
    ConnId conn = 0;
    for (std::size_t i = 0; i < Room::max_waiting_per_address; ++i)
        r.join(++conn, from_network(phone_address), true);
    r.join(++conn, from_network(phone_address), true);
    EXPECT_EQ(r.got<ServerMsg::Denied>(conn),
              (std::vector<ServerMsg::Denied>{{std::string(Room::too_many_waiting_text), std::nullopt}}));
    EXPECT_EQ(r.closed, std::vector<ConnId>{conn});

    std::uint32_t address = phone_address;
    while (r.room.request_views().size() < Room::max_waiting) {
        r.join(++conn, from_network(++address), true);
        ASSERT_TRUE(r.got<ServerMsg::Denied>(conn).empty());
    }
    r.join(++conn, from_network(++address), true);
    EXPECT_EQ(r.got<ServerMsg::Denied>(conn).size(), 1u) << "one request too many in all";

    // Stations that need no approval fill the rest of the network's places.
    r.room.guests_may_ask.reset();
    while (r.room.roster().size() + r.room.request_views().size() < Room::max_network_stations)
        ASSERT_TRUE(r.join(++conn, from_network(++address)));
    EXPECT_FALSE(r.join(++conn, from_network(++address)));
    EXPECT_EQ(r.got<ServerMsg::Denied>(conn),
              (std::vector<ServerMsg::Denied>{{std::string(Room::full_text), std::nullopt}}));
    EXPECT_TRUE(r.join(++conn, Origin{0x7F000001, true})) << "this computer is shut out";

    // A place that frees up is taken again.
    r.room.closed(conn - 2, r.now);
    EXPECT_TRUE(r.join(++conn, from_network(++address)));
}

// A raw TCP connection to the server's port.
int connect_raw(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until the peer closes the connection: end of stream or a reset.
bool closed_by_peer(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

TEST(ServerStorm, AConnectionThatNeverUpgradesIsClosed) {
    test::ServerProcess server;
    ASSERT_NE(server.port(), 0);
    const int idle = connect_raw(server.port());
    ASSERT_GE(idle, 0);
    EXPECT_TRUE(closed_by_peer(idle, Server::upgrade_limit * 6));
    close(idle);
    test::Client station(server.port());  // the server still serves others
    EXPECT_TRUE(station.open());
}

TEST(ServerStorm, AFullDescriptorTableDoesNotStopTheServer) {
    // Few descriptors: the extra connections wait in the backlog while accept fails.
    test::ServerProcess::Options options;
    options.prefix = {"prlimit", "--nofile=24:24"};
    test::ServerProcess server(options);
    ASSERT_NE(server.port(), 0);
    test::Client joined(server.port());
    ASSERT_TRUE(joined.open());
    joined.send(crew_join("Joined"));
    ASSERT_TRUE(joined.expect<ServerMsg::Welcome>());

    std::vector<int> crowd;
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_raw(server.port());
        if (fd >= 0) crowd.push_back(fd);
    }
    // The joined station is still served while descriptors are exhausted.
    for (std::uint64_t t = 1; t <= 3; ++t) {
        joined.send(ClientMsg::Ping{t});
        EXPECT_TRUE(joined.expect<ServerMsg::Pong>(5000ms)) << t;
    }
    for (int fd : crowd) close(fd);
    // Once they are gone, new stations get in again.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool admitted = false;
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        test::Client late(server.port());
        if (!late.open()) continue;
        late.send(crew_join("Late"));
        admitted = late.expect<ServerMsg::Welcome>().has_value();
    }
    EXPECT_TRUE(admitted);
}

TEST(ServerStorm, AnUpgradedConnectionThatNeverJoinsIsClosed) {
    test::ServerProcess server;
    ASSERT_NE(server.port(), 0);
    test::Client idle(server.port());
    ASSERT_TRUE(idle.open());
    test::Client joined(server.port());
    ASSERT_TRUE(joined.open());
    joined.send(crew_join("Joined"));
    ASSERT_TRUE(joined.expect<ServerMsg::Welcome>());

    EXPECT_FALSE(idle.expect<ServerMsg::Welcome>(Server::join_limit * 6));
    EXPECT_TRUE(idle.closed());
    joined.send(ClientMsg::Ping{1});
    EXPECT_TRUE(joined.expect<ServerMsg::Pong>()) << "a station that joined is kept";
}

// A network namespace of its own whose loopback interface also holds two addresses of the
// network (outside 127.0.0.0/8), so that peers of this computer and of the network can be told
// apart. Needs root.
class TwoAddressNetwork {
  public:
    TwoAddressNetwork() : name_("tlv-idle-" + std::to_string(getpid())) {
        using test_net::run_quietly;
        ok_ = run_quietly("ip netns add " + name_) &&
              run_quietly("ip -n " + name_ + " link set lo up") &&
              run_quietly("ip -n " + name_ + " addr add 192.0.2.1/32 dev lo") &&
              run_quietly("ip -n " + name_ + " addr add 192.0.2.2/32 dev lo");
    }
    ~TwoAddressNetwork() { test_net::run_quietly("ip netns del " + name_); }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    void inside(const std::function<void()>& fn) const { test_net::inside_namespace(name_, fn); }
    // A server run inside the network, listening on both addresses.
    test::ServerProcess::Options serverOptions() const {
        test::ServerProcess::Options options;
        options.bind = "0.0.0.0";
        options.prefix = {"ip", "netns", "exec", name_};
        return options;
    }

  private:
    std::string name_;
    bool ok_ = false;
};

// Hundreds of connections from one address of the network that upgrade and never join: they
// take a few slots for a short while, and phones from other addresses and this computer's own
// stations and polls still get in.
TEST(ServerStorm, IdleUpgradedConnectionsFromOneAddressLockNobodyOut) {
    TwoAddressNetwork net;
    if (!net.ok()) SKIP_OR_FAIL_IN_CI("could not build the test's network namespace");
    test::ServerProcess server(net.serverOptions());
    ASSERT_NE(server.port(), 0);

    std::vector<std::unique_ptr<test::Client>> idle;
    net.inside([&] {
        for (std::size_t i = 0; i < Server::max_connections + 100; ++i) {
            auto client = std::make_unique<test::Client>(server.port(), "192.0.2.2", "192.0.2.1", 3s);
            const bool open = client->open();
            idle.push_back(std::move(client));
            // The server has stopped taking connections: no use piling up more.
            if (!open && idle.size() > Server::max_per_address + 1) break;
        }
    });
    std::size_t upgraded = 0;
    for (const auto& c : idle) upgraded += c->open() ? 1 : 0;
    EXPECT_EQ(upgraded, Server::max_per_address);

    std::unique_ptr<test::Client> phone;
    std::unique_ptr<test::Client> own;
    net.inside([&] {
        phone = std::make_unique<test::Client>(server.port(), "192.0.2.1", "192.0.2.2", 5s);
        own = std::make_unique<test::Client>(server.port(), "127.0.0.1", nullptr, 5s);
    });
    ASSERT_TRUE(phone->open()) << "a phone at another address is shut out";
    phone->send(crew_join("Phone"));
    EXPECT_TRUE(phone->expect<ServerMsg::Welcome>(10s));
    ASSERT_TRUE(own->open()) << "this computer's station is shut out";
    own->send(crew_join("Director desk"));
    EXPECT_TRUE(own->expect<ServerMsg::Welcome>(10s));

    // The idle ones are let go once the time to join has passed.
    for (auto& c : idle) {
        if (!c->open()) continue;
        EXPECT_FALSE(c->expect<ServerMsg::Welcome>(Server::join_limit * 6));
        EXPECT_TRUE(c->closed());
        break;
    }
}

// Fake stations from the network that join and then say nothing are let go, and do not stay
// in the crew list; this computer's own station, which needs no media to stay, is kept.
TEST(ServerStorm, JoinedStationsFromTheNetworkWithoutMediaAreLetGo) {
    TwoAddressNetwork net;
    if (!net.ok()) SKIP_OR_FAIL_IN_CI("could not build the test's network namespace");
    test::ServerProcess server(net.serverOptions());
    ASSERT_NE(server.port(), 0);

    std::vector<std::unique_ptr<test::Client>> fakes;
    std::unique_ptr<test::Client> own;
    net.inside([&] {
        for (int i = 0; i < 4; ++i)
            fakes.push_back(std::make_unique<test::Client>(server.port(), "192.0.2.2", "192.0.2.1", 5s));
        own = std::make_unique<test::Client>(server.port(), "127.0.0.1", nullptr, 5s);
    });
    for (auto& fake : fakes) {
        ASSERT_TRUE(fake->open());
        fake->send(crew_join("Fake"));
        ASSERT_TRUE(fake->expect<ServerMsg::Welcome>(10s));
    }
    ASSERT_TRUE(own->open());
    own->send(crew_join("Director desk"));
    ASSERT_TRUE(own->expect<ServerMsg::Welcome>(10s));

    for (auto& fake : fakes) {
        EXPECT_FALSE(fake->expect<ServerMsg::Welcome>(Room::media_setup_limit * 6));
        EXPECT_TRUE(fake->closed());
    }
    // The roster that follows their going holds the director desk alone.
    own->send(ClientMsg::Ping{1});
    ASSERT_TRUE(own->expect<ServerMsg::Pong>(10s)) << "this computer's station was let go";
    std::unique_ptr<test::Client> late;
    net.inside([&] { late = std::make_unique<test::Client>(server.port(), "127.0.0.1", nullptr, 5s); });
    ASSERT_TRUE(late->open());
    late->send(crew_join("Late"));
    ASSERT_TRUE(late->expect<ServerMsg::Welcome>(10s));
    const auto roster = late->expect<ServerMsg::Roster>(10s);
    ASSERT_TRUE(roster);
    std::vector<std::string> names;
    for (const auto& s : roster->stations) names.push_back(s.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Director desk", "Late"}));
}

// The server's memory in kB: now, or at its highest so far.
std::size_t resident_kb(pid_t pid, const std::string& key = "VmRSS:") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
    }
    return 0;
}

// Stations that join and never read what the server sends: every join sends each of them a
// longer crew list. The server holds only the newest list for them, one copy for all, so its
// memory stays flat through the wave and after. They come from this computer, whose stations
// are never let go for want of media, so that the wave's length does not matter.
TEST(ServerStorm, AWaveOfStationsThatNeverReadLeavesMemoryFlat) {
    TwoAddressNetwork net;
    // The segment size of a network rather than of loopback, and small receive buffers, so that
    // the system takes no more off the server's hands than it would for a phone.
    if (!net.ok() || !test_net::run_quietly("ip -n " + net.name() + " link set lo mtu 1500"))
        SKIP_OR_FAIL_IN_CI("could not build the test's network namespace");
    test::ServerProcess server(net.serverOptions());
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<test::Client>> deaf;
    net.inside([&] {
        for (std::size_t i = 0; i < Room::max_network_stations; ++i) {
            deaf.push_back(
                std::make_unique<test::Client>(server.port(), "127.0.0.1", nullptr, 20s, 4096));
            ASSERT_TRUE(deaf.back()->open());
            deaf.back()->send(crew_join("Station " + std::to_string(i + 1)));
        }
    });
    ASSERT_EQ(deaf.size(), Room::max_network_stations);
    // A station that reads: once its crew list holds everyone, the wave is in.
    std::unique_ptr<test::Client> own;
    net.inside([&] { own = std::make_unique<test::Client>(server.port(), "127.0.0.1"); });
    ASSERT_TRUE(own->open());
    own->send(crew_join("Director desk"));
    std::size_t crew = 0;
    while (crew < deaf.size() + 1) {
        const auto roster = own->expect<ServerMsg::Roster>(30s);
        ASSERT_TRUE(roster) << "the wave never got in: " << crew << " stations";
        crew = roster->stations.size();
    }
    const std::size_t peak_kb = resident_kb(server.pid(), "VmHWM:");
    EXPECT_LT(peak_kb, 64u * 1024) << "the server's memory peaked at " << peak_kb << " kB";

    deaf.clear();
    while (crew > 1) {
        const auto roster = own->expect<ServerMsg::Roster>(30s);
        ASSERT_TRUE(roster) << "the wave never left: " << crew << " stations";
        crew = roster->stations.size();
    }
    const std::size_t after_kb = resident_kb(server.pid());
    EXPECT_LT(after_kb, 64u * 1024) << "the server holds " << after_kb << " kB after the wave";
}

// A station that stops reading is closed once what waits for it passes the bound; the station
// that reads gets every message of the same flood, and the sender's own answers come at once.
TEST(ServerStorm, AStationThatNeverReadsIsClosedWhileAReaderGetsEverything) {
    test::ServerProcess server;
    ASSERT_NE(server.port(), 0);
    test::Client deaf(server.port());
    ASSERT_TRUE(deaf.open());
    deaf.send(crew_join("Deaf"));
    ASSERT_TRUE(deaf.expect<ServerMsg::Welcome>());
    test::Client reader(server.port());
    ASSERT_TRUE(reader.open());
    reader.send(crew_join("Reader"));
    ASSERT_TRUE(reader.expect<ServerMsg::Welcome>());
    test::Client talker(server.port());
    ASSERT_TRUE(talker.open());
    talker.send(crew_join("Talker"));
    ASSERT_TRUE(talker.expect<ServerMsg::Welcome>());
    deaf.send(ClientMsg::Keys{{}, {"stage"}});
    reader.send(ClientMsg::Keys{{}, {"stage"}});
    talker.send(ClientMsg::Ping{1});
    ASSERT_TRUE(talker.expect<ServerMsg::Pong>());

    // Far more than the bound and the kernel's buffers together, to the party both listen to.
    const std::string text(max_message_chars, 't');
    constexpr int kBatches = 40;
    constexpr int kPerBatch = 500;
    int read = 0;
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kPerBatch; ++i)
            talker.send(ClientMsg::Text{proto::Target::party("stage"), text});
        talker.send(ClientMsg::Ping{2});
        ASSERT_TRUE(talker.expect<ServerMsg::Pong>());
        for (int i = 0; i < kPerBatch; ++i) read += reader.expect<ServerMsg::Text>().has_value();
    }
    EXPECT_EQ(read, kBatches * kPerBatch);

    // Had the server kept queueing, all of it would now arrive; instead the connection ends.
    while (!deaf.closed() && deaf.expect<ServerMsg::Text>(10000ms)) {
    }
    EXPECT_TRUE(deaf.closed());
}

}  // namespace
}  // namespace stand_in

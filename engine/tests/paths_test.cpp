#include "paths.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "udp_socket.hpp"

namespace engine::paths {
namespace {

using namespace std::chrono_literals;

// Port 0 leaves the choice to the kernel, so several paths can bind the same address and still get
// sockets of their own.
const rtc::SocketAddr kLoopback = rtc::SocketAddr::v4({127, 0, 0, 1}, 0);

rtc::SocketAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return rtc::SocketAddr::v4({a, b, c, d}, 0);
}

// ---- Names and ranks ---------------------------------------------------------

TEST(PathNames, RankNetworkNameAndCellularByLinuxInterfaceName) {
    struct Case {
        const char* name;
        bool wireless;
        int rank;
        const char* network;
        bool cellular;
    };
    // A lower rank is preferred. Wi-Fi, Ethernet and loopback share rank 0, unknown names get 1,
    // and cellular and test networks get 2. The wireless flag overrides the name, as with eth1,
    // which becomes Wi-Fi.
    const Case cases[] = {
        {"wlan0", false, 0, "Wi-Fi", false},
        {"wlp2s0", false, 0, "Wi-Fi", false},
        {"ra0", true, 0, "Wi-Fi", false},  // wireless by the kernel's word, whatever its name
        {"eth1", true, 0, "Wi-Fi", false},
        {"enp3s0", false, 0, "Ethernet", false},
        {"eno1", false, 0, "Ethernet", false},
        {"eth0", false, 0, "Ethernet", false},
        {"lo", false, 0, "loopback", false},
        {"lo0", false, 0, "loopback", false},
        {"wwan0", false, 2, "cellular", true},
        {"wwp0s20f0u6", false, 2, "cellular", true},
        {"rmnet_data0", false, 2, "cellular", true},
        {"pdp_ip0", false, 2, "cellular", true},
        {"ccmni1", false, 2, "cellular", true},
        {"v4-rmnet0", false, 2, "cellular", true},
        {"seth_lte0", false, 2, "cellular", true},
        {"test0", false, 2, "test network", false},
        {"tes", false, 1, "other network", false},  // too short for the "test" prefix
        {"e", false, 1, "other network", false},
        {"w", false, 1, "other network", false},
        {"", false, 1, "other network", false},
        {"docker0", false, 1, "other network", false},
        {"tun0", false, 1, "other network", false},
        {"default", false, 1, "other network", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interface_rank(c.name, c.wireless), c.rank) << c.name;
        EXPECT_EQ(network_name(c.name, c.wireless), c.network) << c.name;
        // Takes the name alone: the wireless flag has no say in what counts as cellular.
        EXPECT_EQ(is_cellular(c.name), c.cellular) << c.name;
    }
}

// ---- Listing ------------------------------------------------------------------

std::string names(const std::vector<Iface>& ifaces) {
    std::string out;
    for (const Iface& i : ifaces) {
        if (!out.empty()) out += ",";
        out += i.name + "@" + i.addr.ip_string() + "/" + std::to_string(i.rank) +
               (i.index ? "#" + std::to_string(*i.index) : std::string());
    }
    return out;
}

// The result keeps the order of the listing after the default; it is not sorted by rank. That is
// why wwan0 with rank 2 stands before ra0 with rank 0 in the expected strings.
TEST(PathListing, ChoosesDefaultFirstThenUsableIpv4InterfacesThenTestOnes) {
    const std::array<std::uint8_t, 16> v6_global = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                                    0,    0,    0,    0,    0, 0, 0, 5};
    const std::array<std::uint8_t, 16> v6_link = {0xfe, 0x80, 0, 0, 0, 0, 0, 0,
                                                  0,    0,    0, 0, 0, 0, 0, 9};
    // One machine with an example of each reason to leave an entry out: loopback, link-local,
    // unknown kind, repeated address, all-zero address and IPv6 that is not the default.
    const std::vector<ListedAddr> machine = {
        {"lo", v4(127, 0, 0, 1), 1, false},
        {"wlan0", v4(192, 168, 1, 5), 3, false},
        {"en5", v4(169, 254, 3, 4), 5, false},     // link-local: never a path
        {"docker0", v4(172, 17, 0, 1), 6, false},  // not a Wi-Fi, Ethernet or cellular name
        {"eth0", v4(10, 0, 0, 2), 2, false},
        {"eth0", rtc::SocketAddr::v6(v6_link, 0), 2, false},  // IPv6 only as the default
        {"eth1", v4(10, 0, 0, 2), 7, false},                  // same address as eth0: listed once
        {"enp0s1", v4(0, 0, 0, 0), 8, false},
        {"wwan0", v4(100, 64, 1, 2), 4, false},
        {"ra0", v4(172, 16, 0, 3), 9, true},
        {"eth2", rtc::SocketAddr::v6(v6_global, 0), 10, false},
    };
    struct Case {
        const char* name;
        rtc::SocketAddr default_addr;
        std::optional<std::vector<ListedAddr>> listed;
        std::uint32_t test_paths;
        std::string expected;
    };
    // A failed listing and an empty one are different inputs. Test paths borrow the address and
    // index of the default but have rank 2, so they never beat it on rank.
    const Case cases[] = {
        {"routable default on Wi-Fi", v4(192, 168, 1, 5), machine, 0,
         "wlan0@192.168.1.5/0#3,eth0@10.0.0.2/0#2,wwan0@100.64.1.2/2#4,ra0@172.16.0.3/0#9"},
        {"server on this machine: only the loopback entry", v4(127, 0, 0, 1), machine, 0,
         "lo@127.0.0.1/0#1"},
        {"loopback default not listed", v4(127, 0, 0, 1), std::vector<ListedAddr>{}, 0,
         "lo0@127.0.0.1/0"},
        {"loopback default with test interfaces", v4(127, 0, 0, 1), machine, 2,
         "lo@127.0.0.1/0#1,test0@127.0.0.1/2#1,test1@127.0.0.1/2#1"},
        {"failed listing", v4(192, 168, 1, 5), std::nullopt, 1,
         "default@192.168.1.5/0,test0@192.168.1.5/2"},
        {"default on an unusable kind is still first", v4(172, 17, 0, 1), machine, 0,
         "docker0@172.17.0.1/1#6,wlan0@192.168.1.5/0#3,eth0@10.0.0.2/0#2,wwan0@100.64.1.2/2#4,"
         "ra0@172.16.0.3/0#9"},
        {"IPv6 default", rtc::SocketAddr::v6(v6_global, 0), machine, 0,
         "eth2@2001:db8::5/0#10,wlan0@192.168.1.5/0#3,eth0@10.0.0.2/0#2,wwan0@100.64.1.2/2#4,"
         "ra0@172.16.0.3/0#9"},
        {"default address not listed", v4(192, 168, 9, 9), machine, 0,
         "default@192.168.9.9/0,wlan0@192.168.1.5/0#3,eth0@10.0.0.2/0#2,wwan0@100.64.1.2/2#4,"
         "ra0@172.16.0.3/0#9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(choose_interfaces(c.default_addr, c.listed, c.test_paths)), c.expected)
            << c.name;
}

TEST(PathListing, FindsTheDefaultInterfaceByRoutingTowardsTheServer) {
    // The server is on loopback, so the route towards it also starts at 127.0.0.1. That makes the
    // default address the same on every machine.
    const auto server = rtc::SocketAddr::v4({127, 0, 0, 1}, 7700);
    const SystemListing fake = [] {
        return std::optional<std::vector<ListedAddr>>(
            std::vector<ListedAddr>{{"lo", v4(127, 0, 0, 1), 1, false}});
    };
    auto listed = list_interfaces(server, 1, fake);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names(listed.value()), "lo@127.0.0.1/0#1,test0@127.0.0.1/2#1");

    // A listing that fails is no error for the caller: the routed address alone still gives one
    // usable interface, only without an index.
    const SystemListing failing = [] { return std::optional<std::vector<ListedAddr>>(); };
    listed = list_interfaces(server, 0, failing);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names(listed.value()), "lo0@127.0.0.1/0");

    // The machine's own listing names its loopback interface.
    listed = list_interfaces(server, 0);
    ASSERT_TRUE(listed) << listed.error();
    // A loopback default keeps other interfaces out, so exactly one entry is expected whatever
    // networks the machine has.
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0].addr, kLoopback);
    EXPECT_TRUE(listed.value()[0].index.has_value());
    EXPECT_EQ(network_name(listed.value()[0].name), "loopback");
}

// ---- Path measures ------------------------------------------------------------

const Instant kT0 = Instant(1000s);

// A path whose probes were sent at the given ages (oldest first) relative to
// kT0 + 10 s; 'a' answered, 'u' unanswered, 'x' exploratory and unanswered.
Path path_with(std::vector<std::pair<std::chrono::milliseconds, char>> probes) {
    // The echo times are set by hand and do not follow from the probes. The path counts as having
    // answered for 10 s and last 100 ms ago, so a test sees only the effect of its probe list
    // unless it changes these fields.
    Path p;
    const Instant now = kT0 + 10s;
    std::uint16_t seq = 0;
    // Ages count back from now, so the first pair is the oldest probe and gets sequence number 1.
    for (auto [age, kind] : probes)
        p.probes.push_back(Probe{now - age, ++seq, kind == 'a', kind == 'x'});
    p.first_echo_at = kT0;
    p.last_echo_at = now - 100ms;
    return p;
}

// Two separate measures. A probe is lost when it is more than one second old, unanswered and not
// exploratory. A path is quiet when its newest late probes form a run of at least three unanswered
// ones.
TEST(PathMeasures, LostProbesAndQuietDetection) {
    const Instant now = kT0 + 10s;
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, char>> probes;
        std::size_t lost;
        bool quiet;
    };
    // With rtt 50 ms the late window is 125 ms.
    const Case cases[] = {
        {"three late unanswered",
         {{400ms, 'a'}, {300ms, 'u'}, {200ms, 'u'}, {130ms, 'u'}},
         0,
         true},
        {"two late unanswered", {{400ms, 'a'}, {300ms, 'u'}, {200ms, 'u'}}, 0, false},
        {"answered probe newer than the run",
         {{500ms, 'u'}, {400ms, 'u'}, {300ms, 'u'}, {200ms, 'a'}},
         0,
         false},
        {"young probes are passed over",
         {{400ms, 'u'}, {300ms, 'u'}, {200ms, 'u'}, {100ms, 'a'}, {20ms, 'u'}},
         0,
         true},
        {"one young unanswered does not make a run",
         {{400ms, 'a'}, {300ms, 'u'}, {200ms, 'u'}, {100ms, 'u'}},
         0,
         false},
        {"exploratory probes are passed over",
         {{400ms, 'u'}, {300ms, 'x'}, {250ms, 'u'}, {200ms, 'x'}, {150ms, 'u'}},
         0,
         true},
        {"exploratory probes do not extend a run",
         {{400ms, 'x'}, {300ms, 'u'}, {200ms, 'u'}},
         0,
         false},
        {"exactly one second is not lost", {{1000ms, 'u'}, {900ms, 'a'}}, 0, false},
        {"lost, answered and exploratory",
         {{1900ms, 'u'}, {1800ms, 'x'}, {1700ms, 'a'}, {1001ms, 'u'}, {500ms, 'a'}},
         2,
         false},
    };
    for (const Case& c : cases) {
        // Traced for "young probes are passed over": the probes aged 20 and 100 ms lie inside the
        // 125 ms window and are ignored, even the answered one. The next three are late and
        // unanswered, so the path is quiet. An answered probe aged 200 ms is late itself and ends
        // the run.
        const Path p = path_with(c.probes);
        EXPECT_EQ(p.lost_probes(now), c.lost) << c.name;
        EXPECT_EQ(p.is_quiet(now), c.quiet) << c.name;
    }

    // A longer echo time widens the late window: 300 ms gives 500 ms.
    Path slow = path_with({{450ms, 'u'}, {350ms, 'u'}, {250ms, 'u'}});
    // All three probes, at most 450 ms old, now lie inside the window. With the usual 50 ms they
    // would be a quiet run.
    slow.rtt = 300ms;
    EXPECT_FALSE(slow.is_quiet(now));
    // Without any echo a path is never quiet, only unanswered.
    Path silent = path_with({{400ms, 'u'}, {300ms, 'u'}, {200ms, 'u'}});
    // Only this field differs from a quiet path. Silence means something only after the server has
    // shown that it echoes.
    silent.first_echo_at.reset();
    EXPECT_FALSE(silent.is_quiet(now));
}

TEST(PathMeasures, HealthyAndGoodFor) {
    const Instant now = kT0 + 10s;
    // Each check starts from a new healthy path and changes one thing, so a failure points at that
    // one condition.
    const auto fresh = [] { return path_with({{300ms, 'a'}, {200ms, 'a'}}); };
    EXPECT_TRUE(fresh().is_healthy(now));

    Path gone = fresh();
    gone.gone = true;
    EXPECT_FALSE(gone.is_healthy(now));

    Path stale = fresh();
    // The limit is exact: an echo 1600 ms old is too old, and one of 1599 ms still counts.
    stale.last_echo_at = now - 1600ms;
    EXPECT_FALSE(stale.is_healthy(now));
    stale.last_echo_at = now - 1599ms;
    EXPECT_TRUE(stale.is_healthy(now));

    Path no_echo = fresh();
    no_echo.last_echo_at.reset();
    EXPECT_FALSE(no_echo.is_healthy(now));

    // One lost probe is tolerated and two are not. The probe aged 1400 ms makes the difference in
    // the next line.
    EXPECT_TRUE(path_with({{1500ms, 'u'}, {300ms, 'a'}}).is_healthy(now));
    EXPECT_FALSE(path_with({{1500ms, 'u'}, {1400ms, 'u'}, {300ms, 'a'}}).is_healthy(now));
    EXPECT_FALSE(
        path_with({{500ms, 'a'}, {400ms, 'u'}, {300ms, 'u'}, {200ms, 'u'}}).is_healthy(now));

    Path p = fresh();
    // Good time counts from the later of the first echo and the last loss. The first echo at kT0
    // gives 10 s, and a loss 4 s after it leaves 6 s.
    EXPECT_EQ(p.good_for(now), 10s);
    p.last_loss_at = kT0 + 4s;
    EXPECT_EQ(p.good_for(now), 6s);
    p.last_loss_at = kT0 - 4s;  // a loss before the first echo
    EXPECT_EQ(p.good_for(now), 10s);
    // Without an echo there is no good time at all, whatever the losses say.
    p.first_echo_at.reset();
    EXPECT_EQ(p.good_for(now), 0s);
}

// ---- Real UDP on loopback ----------------------------------------------------

// A UDP socket on 127.0.0.1 that plays the media server (or a stranger).
using Udp = test_net::UdpSocket;

// The server's answer as the engine holds it once parsed: one audio section
// with a host candidate per address.
rtc::SessionDescription answer_with(const std::vector<rtc::SocketAddr>& addrs) {
    rtc::SessionDescription answer;
    rtc::MediaSection& audio = answer.media.emplace_back();
    // The order matters: a path remembers its answering address as an index into this list, and
    // blocked or test paths use only its last entry.
    for (const rtc::SocketAddr& a : addrs)
        audio.candidates.push_back(rtc::IceCandidate{"1", 1, "udp", 2130706431, a, "host"});
    return answer;
}

Iface loopback_iface(const std::string& name) {
    // The name alone decides the rank, so "wwan0" behaves as cellular although its address is
    // loopback like the rest.
    return Iface{name, std::nullopt, kLoopback, interface_rank(name, false)};
}

// A STUN binding request: the session takes it in (and drops it, unauthenticated).
std::vector<std::uint8_t> stun_request() {
    // A bare header of 20 bytes without any attribute, so it carries nothing the session could
    // authenticate. The session's count of unauthenticated drops then shows how many of these
    // reached it.
    std::vector<std::uint8_t> b(20, 0);
    b[1] = 0x01;
    b[4] = 0x21;
    b[5] = 0x12;
    b[6] = 0xA4;
    b[7] = 0x42;
    for (std::size_t i = 8; i < 20; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// A path set on fake interfaces that all live on 127.0.0.1, a media server
// that echoes probes except on the interfaces named in `silent`, and a clock
// the test moves.
class PathsOnLoopback : public ::testing::Test {
  protected:
    // The order gives the ids: wlan0 is 0 and starts as the active path, wwan0 is 1 and eth0 is 2.
    // Placing the better standby last lets a test tell a choice by rank from a choice by id.
    explicit PathsOnLoopback(std::vector<std::string> iface_names = {"wlan0", "wwan0", "eth0"})
        : poller_(make_poller()), rtc_(make_session()) {
        for (const auto& n : iface_names) ifaces_.push_back(loopback_iface(n));
    }

    static std::shared_ptr<net::Poller> make_poller() {
        auto p = net::Poller::create();
        // Throws because GoogleTest's ASSERT macros need a function that returns void. GoogleTest
        // reports the exception as a failure of the test.
        if (!p) throw std::runtime_error(p.error());
        return std::move(p).value();
    }
    static rtc::Session make_session() {
        auto s = rtc::Session::create({}, kT0);
        if (!s) throw std::runtime_error(s.error().text);
        return std::move(s).value();
    }

    Paths make_paths(std::uint32_t test_paths = 0) {
        // The listing reads ifaces_ when it is called, not when the Paths is made. A test can
        // therefore change the vector before open() or refresh() to make networks appear and
        // vanish.
        return Paths(server_.local(), test_paths, block_direct_,
                     [this] { return Result<std::vector<Iface>>(ifaces_); });
    }

    void open(std::vector<const Udp*> remotes = {}) {
        // A fatal failure here ends only open(), not the test that called it.
        ASSERT_EQ(paths_.open(rtc_, *poller_, now_), std::nullopt);
        // Without arguments the server socket is the only remote, so it is both the first and the
        // last address.
        if (remotes.empty()) remotes.push_back(&server_);
        std::vector<rtc::SocketAddr> addrs;
        for (const Udp* r : remotes) addrs.push_back(r->local());
        paths_.set_remote_candidates(answer_with(addrs));
    }

    // After a move, two paths can carry the same name, the retired one and its fresh successor;
    // `live` picks between them. The pointer refers into the path set, so look it up again once a
    // tick or refresh may have changed that set.
    const Path* path_named(const std::string& name, bool live = true) const {
        for (const Path& p : paths_.paths())
            if (p.iface.name == name && p.is_live() == live) return &p;
        return nullptr;
    }
    const Path* path_at(const rtc::SocketAddr& local) const {
        for (const Path& p : paths_.paths())
            if (p.local_addr == local) return &p;
        return nullptr;
    }
    std::string active_name() const {
        const Path* p = paths_.active() ? paths_.find(*paths_.active()) : nullptr;
        return p ? p->iface.name : "";
    }

    // One loop pass `dt` after the last: tick, let the server echo, take the
    // echoes in 20 ms later. Returns the switch message, if any.
    std::optional<std::string> step(std::chrono::milliseconds dt = 50ms, bool connected = true) {
        // The clock moves before the tick, so the default step sees a probe at most 50 ms after it
        // falls due. step(0ms) handles what is due right now.
        now_ += dt;
        auto r = paths_.tick(rtc_, *poller_, connected, now_);
        // Reported without stopping, since a function that returns a value cannot use ASSERT.
        if (auto* err = std::get_if<std::string>(&r)) ADD_FAILURE() << "tick: " << *err;
        // Loopback delivers at once, so the probes of this tick are already waiting. Those from
        // silent interfaces get no echo but are still recorded in probes_seen_.
        for (const auto& d : server_.drain()) {
            const Path* p = path_at(d.source);
            if (p && !silent_.contains(p->iface.name)) server_.send_to(d.source, d.bytes);
            probes_seen_.push_back(d);
        }
        std::array<std::uint8_t, 2000> buf{};
        // Only the time handed to input() is 20 ms later; now_ stays. Each echo therefore measures
        // 20 ms.
        if (auto err = paths_.input(buf, rtc_, now_ + 20ms)) ADD_FAILURE() << *err;
        if (auto* moved = std::get_if<Paths::Moved>(&r)) {
            moves_.push_back({now_, moved->log_line});
            return moved->log_line;
        }
        return std::nullopt;
    }
    // Steps until a switch or until `limit` has passed; the switch's message.
    std::optional<std::string> run(std::chrono::milliseconds limit) {
        // Ends at the first switch, so now_ is then the time of that switch and not of the limit.
        const Instant end = now_ + limit;
        while (now_ < end)
            if (auto moved = step()) return moved;
        return std::nullopt;
    }

    std::shared_ptr<net::Poller> poller_;
    rtc::Session rtc_;
    Udp server_;
    std::shared_ptr<std::atomic<bool>> block_direct_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<Iface> ifaces_;
    // Initialised through make_paths(), which uses server_, block_direct_ and ifaces_. They must
    // stay declared above this member.
    Paths paths_ = make_paths();
    Instant now_ = kT0;
    // Interfaces whose probes get no echo. Looked up by name, so a fresh path on a silent
    // interface is silent as well.
    std::set<std::string> silent_;
    // Grows until a test clears it. It holds only what reached server_, not what went to other
    // sockets.
    std::vector<Udp::Datagram> probes_seen_;
    std::vector<std::pair<Instant, std::string>> moves_;
};

TEST_F(PathsOnLoopback, OpenBindsOnePathPerInterfaceAndGivesTheFirstToTheSession) {
    open();
    ASSERT_EQ(paths_.paths().size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Path& p = paths_.paths()[i];
        EXPECT_EQ(p.id, i);
        EXPECT_EQ(p.iface, ifaces_[i]);
        EXPECT_EQ(p.local_addr.ip_string(), "127.0.0.1");
        EXPECT_NE(p.local_addr.port(), 0);
        // Only the first path gives the session a candidate. The others are bound and probed but
        // stay unknown to the peer.
        EXPECT_EQ(p.candidate.has_value(), i == 0);
        EXPECT_EQ(p.next_probe_at, kT0);
        EXPECT_EQ(p.rtt, 50ms);
    }
    EXPECT_EQ(paths_.active(), 0u);
    EXPECT_EQ(paths_.active_network(), "Wi-Fi");
    EXPECT_EQ(paths_.used_local_addrs(),
              std::unordered_set<rtc::SocketAddr>{paths_.paths()[0].local_addr});
    // All paths are due at once, so the first tick probes each of them without waiting.
    EXPECT_EQ(paths_.next_probe_due(), kT0);

    // The session offers exactly the active path's address.
    ASSERT_TRUE(rtc_.add_recv_section());
    auto offer = rtc_.create_offer();
    ASSERT_TRUE(offer) << offer.error().text;
    // The blank before the port and the " typ" behind it keep a port from matching inside a longer
    // number.
    const std::string port0 = " " + std::to_string(paths_.paths()[0].local_addr.port()) + " typ";
    const std::string port1 = " " + std::to_string(paths_.paths()[1].local_addr.port()) + " typ";
    EXPECT_NE(offer->sdp.find("127.0.0.1" + port0), std::string::npos) << offer->sdp;
    EXPECT_EQ(offer->sdp.find(port1), std::string::npos) << offer->sdp;

    // Each socket is registered under its id + 16.
    const std::vector<std::uint8_t> hello = {1, 2, 3};
    for (const Path& p : paths_.paths()) server_.send_to(p.local_addr, hello);
    epoll_event events[8];
    // The timeout is only a guard, because the three datagrams have already arrived on loopback.
    const int n = epoll_wait(poller_->fd(), events, 8, 1000);
    std::set<std::uint64_t> keys;
    for (int i = 0; i < n; ++i) keys.insert(events[i].data.u64);
    EXPECT_EQ(keys, (std::set<std::uint64_t>{16, 17, 18}));

    paths_.close(*poller_);
    EXPECT_TRUE(paths_.paths().empty());
    // The three datagrams were never read, so a socket that was still registered would report
    // itself here.
    EXPECT_EQ(epoll_wait(poller_->fd(), events, 8, 0), 0);
}

// The first two failures come before any socket exists, and the text of the listing is passed on
// unchanged. The third comes halfway through the interfaces.
TEST_F(PathsOnLoopback, OpenErrors) {
    ifaces_.clear();
    EXPECT_EQ(make_paths().open(rtc_, *poller_, now_), "no network interface");

    Paths failing(server_.local(), 0, block_direct_,
                  [] { return Result<std::vector<Iface>>::failure("Network is unreachable"); });
    EXPECT_EQ(failing.open(rtc_, *poller_, now_), "Network is unreachable");

    // 192.0.2.1 is no address of this machine: the bind fails and stops the open,
    // the paths made so far stay for the caller to close.
    ifaces_ = {loopback_iface("wlan0"), Iface{"eth7", 2, v4(192, 0, 2, 1), 0},
               loopback_iface("eth0")};
    Paths paths = make_paths();
    EXPECT_EQ(paths.open(rtc_, *poller_, now_),
              "udp bind on eth7: Cannot assign requested address");
    // Only wlan0 was bound. The open stops at eth7 and does not go on to eth0.
    EXPECT_EQ(paths.paths().size(), 1u);
    // One bound path does not make it active: that happens only when the whole open succeeds.
    EXPECT_EQ(paths.active(), std::nullopt);
    paths.close(*poller_);
}

TEST_F(PathsOnLoopback, ProbesAreEchoedAndMeasured) {
    open();
    EXPECT_FALSE(step(0ms));
    // One probe per path at once, one counter for all paths, first probe 1.
    ASSERT_EQ(probes_seen_.size(), 3u);
    // The probes arrive in path order, so probe i carries sequence number i + 1, and only the
    // first is marked active.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto probe = proto::PathProbe::decode(probes_seen_[i].bytes);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probes_seen_[i].source, paths_.paths()[i].local_addr);
        EXPECT_EQ(probe->seq, i + 1);
        EXPECT_EQ(probe->epoch, 0u);
        EXPECT_EQ(probe->active, i == 0);
    }
    EXPECT_EQ(paths_.probe_seq(), 3);
    EXPECT_TRUE(paths_.echo_seen());
    for (const Path& p : paths_.paths()) {
        ASSERT_EQ(p.probes.size(), 1u);
        EXPECT_TRUE(p.probes[0].answered);
        // Before any echo every probe explores, so it is no echo-time sample.
        EXPECT_TRUE(p.probes[0].exploratory);
        EXPECT_EQ(p.first_echo_at, kT0 + 20ms);
        EXPECT_EQ(p.answering_remote, 0u);
        EXPECT_EQ(p.rtt, 50ms);
    }

    // The active path is probed every 100 ms; a standby 1 s after its first,
    // unanswered-at-the-time probe, then every 500 ms once it has answered.
    probes_seen_.clear();
    while (now_ < kT0 + 2000ms) step();
    std::map<rtc::SocketAddr, int> per_path;
    for (const auto& d : probes_seen_) ++per_path[d.source];
    // The active path is due at 100, 200 and so on up to 2000 ms, which makes 20. The standby is
    // due at 1000, 1500 and 2000 ms, which makes 3.
    EXPECT_EQ(per_path[paths_.paths()[0].local_addr], 20);
    EXPECT_EQ(per_path[paths_.paths()[1].local_addr], 3);
    // Echoes of 20 ms pull the estimate towards 20 ms.
    EXPECT_LT(paths_.paths()[0].rtt, 25ms);
    // The estimate is smoothed: it starts at 50 ms and approaches 20 ms without reaching it.
    EXPECT_GT(paths_.paths()[0].rtt, 20ms);
    EXPECT_EQ(paths_.next_probe_due(), kT0 + 2100ms);
}

TEST_F(PathsOnLoopback, UnansweredProbesSlowDownAndNoRemotesMeansNoProbes) {
    // Opened without the fixture's open(), which would name the server's addresses straight away.
    ASSERT_EQ(paths_.open(rtc_, *poller_, now_), std::nullopt);
    // No answer yet: the schedule runs but nothing is sent or recorded.
    step(0ms);
    EXPECT_EQ(paths_.probe_seq(), 0);
    EXPECT_TRUE(probes_seen_.empty());
    // The schedule moved on although nothing was sent, so addresses that arrive later wait for the
    // next due time.
    EXPECT_EQ(paths_.paths()[1].next_probe_at, kT0 + 1s);

    paths_.set_remote_candidates(answer_with({server_.local()}));
    silent_ = {"wwan0"};
    now_ = kT0 + 1s;
    // Ten passes, at 1 s to 10 s, each send one probe on the silent standby.
    for (int i = 0; i < 10; ++i) step(i == 0 ? 0ms : 1000ms);
    const Path& standby = paths_.paths()[1];
    EXPECT_EQ(standby.probes.size(), 10u);
    // The tenth probe was still planned with nine before it, so the pause stays at 1 s. The next
    // one finds ten and waits 3 s.
    EXPECT_EQ(standby.next_probe_at, now_ + 1s);
    step(1000ms);
    EXPECT_EQ(standby.next_probe_at, now_ + 3s);  // from 10 probes on: every 3 s
    EXPECT_FALSE(standby.first_echo_at);
}

TEST_F(PathsOnLoopback, JunkOnAPathChangesNothing) {
    open();
    // One answered probe gives the path measures that junk could spoil.
    step(0ms);
    // Copies the measures as values, because a reference to the live path would change along with
    // it and compare equal.
    const Path before = [&] {
        const Path& p = paths_.paths()[0];
        Path copy;
        copy.probes = p.probes;
        copy.rtt = p.rtt;
        copy.first_echo_at = p.first_echo_at;
        copy.last_echo_at = p.last_echo_at;
        copy.answering_remote = p.answering_remote;
        return copy;
    }();
    const auto drops = rtc_.drops();
    const rtc::SocketAddr local = paths_.paths()[0].local_addr;

    Udp stranger;
    const std::vector<std::uint8_t> random = {0xF0, 0x99, 0x03, 0x44, 0x00, 0xFF, 0x10};
    // A well-formed probe with a number that was never sent. It must be ignored from the server as
    // well as from a stranger.
    const auto unknown_seq = proto::PathProbe{true, 0, 999}.encode();
    std::vector<std::uint8_t> too_long(unknown_seq.begin(), unknown_seq.end());
    // One byte more than a probe, so its length alone must keep it from being read as one.
    too_long.push_back(0);
    stranger.send_to(local, random);
    server_.send_to(local, random);
    server_.send_to(local, unknown_seq);
    stranger.send_to(local, unknown_seq);
    server_.send_to(local, too_long);
    std::array<std::uint8_t, 2000> buf{};
    ASSERT_EQ(paths_.input(buf, rtc_, now_ + 30ms), std::nullopt);

    const Path& after = paths_.paths()[0];
    EXPECT_EQ(after.probes.size(), before.probes.size());
    EXPECT_EQ(after.probes.back().answered, before.probes.back().answered);
    EXPECT_EQ(after.rtt, before.rtt);
    EXPECT_EQ(after.last_echo_at, before.last_echo_at);
    EXPECT_EQ(after.answering_remote, before.answering_remote);
    // Unchanged counts show that junk stops at the path layer and is not handed to the session.
    EXPECT_EQ(rtc_.drops().malformed, drops.malformed);
    EXPECT_EQ(rtc_.drops().unauthenticated, drops.unauthenticated);
    EXPECT_EQ(rtc_.drops().unknown_source, drops.unknown_source);

    // An echo of an answered probe is a duplicate and changes nothing either.
    const auto dup = proto::PathProbe{true, 0, before.probes.back().seq}.encode();
    // The time for this input is 10 ms later, so a duplicate that was taken in would show in
    // last_echo_at.
    server_.send_to(local, dup);
    ASSERT_EQ(paths_.input(buf, rtc_, now_ + 40ms), std::nullopt);
    EXPECT_EQ(paths_.paths()[0].rtt, before.rtt);
    EXPECT_EQ(paths_.paths()[0].last_echo_at, before.last_echo_at);
}

TEST_F(PathsOnLoopback, WebRtcDatagramsReachTheSessionExceptOnABrokenPath) {
    open();
    const auto stun = stun_request();
    std::array<std::uint8_t, 2000> buf{};
    // A standby path delivers too: the session sorts out what it knows.
    for (const Path& p : paths_.paths()) server_.send_to(p.local_addr, stun);
    ASSERT_EQ(paths_.input(buf, rtc_, now_), std::nullopt);
    // The session rejects each request, and that is the proof of delivery: three paths, three
    // drops.
    EXPECT_EQ(rtc_.drops().unauthenticated, 3u);

    paths_.break_active();
    EXPECT_TRUE(paths_.paths()[0].broken);
    EXPECT_FALSE(paths_.paths()[1].broken);
    server_.send_to(paths_.paths()[0].local_addr, stun);
    ASSERT_EQ(paths_.input(buf, rtc_, now_), std::nullopt);
    // Still three, so the datagram on the broken path was read and thrown away before the session.
    EXPECT_EQ(rtc_.drops().unauthenticated, 3u);

    // A broken path records its probes but sends none; they go unanswered.
    step(0ms);
    for (const auto& d : probes_seen_) EXPECT_NE(d.source, paths_.paths()[0].local_addr);
    // The records matter, because unanswered probes are what quiet detection counts. A broken path
    // therefore looks like a network that went silent.
    ASSERT_EQ(paths_.paths()[0].probes.size(), 1u);
    EXPECT_FALSE(paths_.paths()[0].probes[0].answered);
}

TEST_F(PathsOnLoopback, SendGoesOutOnTheSourcePath) {
    Udp relay_a, relay_b;
    open({&server_, &relay_a, &relay_b});
    const std::vector<std::uint8_t> media = {0x80, 0x6F, 0, 1};
    const auto wlan = paths_.paths()[0].local_addr;
    const auto wwan = paths_.paths()[1].local_addr;

    // The source address picks the path, and with it the socket that sends. The session thus
    // decides the route by the candidate it sends from.
    paths_.send(wwan, server_.local(), media);
    auto got = server_.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, wwan);
    EXPECT_EQ(got[0].bytes, media);

    // No path with that source address: dropped.
    paths_.send(rtc::SocketAddr::v4({127, 0, 0, 1}, 9), server_.local(), media);
    EXPECT_TRUE(server_.drain().empty());

    // With the direct route blocked only the last server address is used.
    block_direct_->store(true);
    // The same datagram goes to all three addresses, and only relay_b, the last in the list,
    // receives it.
    paths_.send(wlan, server_.local(), media);
    paths_.send(wlan, relay_a.local(), media);
    paths_.send(wlan, relay_b.local(), media);
    EXPECT_TRUE(server_.drain().empty());
    EXPECT_TRUE(relay_a.drain().empty());
    EXPECT_EQ(relay_b.drain().size(), 1u);
    // Lifted again, so that the last check can fail only because of the broken path.
    block_direct_->store(false);

    paths_.break_active();
    paths_.send(wlan, server_.local(), media);
    EXPECT_TRUE(server_.drain().empty());
}

TEST_F(PathsOnLoopback, BlockedDirectRouteProbesOnlyTheLastServerAddress) {
    // Set before the paths open, so not even a first probe may take the direct route.
    block_direct_->store(true);
    Udp second, third;
    open({&server_, &second, &third});
    // Passes at 100 to 1000 ms. The active path is due on all ten. Each standby is due on the
    // first and then at 1100 ms, after the loop.
    for (int i = 0; i < 10; ++i) step(100ms);
    EXPECT_TRUE(server_.drain().empty());
    EXPECT_TRUE(probes_seen_.empty());
    EXPECT_TRUE(second.drain().empty());
    // Unanswered: the active path every 100 ms, the others every second.
    EXPECT_EQ(third.drain().size(), 10u + 1u + 1u);

    // With one server address, that one is probed.
    paths_.set_remote_candidates(answer_with({server_.local()}));
    // Now 1100 ms, when both standbys are due along with the active path. A list of one has the
    // server as its last address, so the block does not stop the probes.
    step(100ms);
    EXPECT_EQ(probes_seen_.size(), 3u);
}

class TestPathsOnLoopback : public PathsOnLoopback {
  protected:
    // The name "test0" alone makes a test path here; the count of extra test paths stays 0.
    TestPathsOnLoopback() : PathsOnLoopback({"lo", "test0"}) {}
};

TEST_F(TestPathsOnLoopback, TestPathProbesAndSendsOnlyToTheLastServerAddress) {
    Udp second;
    open({&server_, &second});
    const Path* test = path_named("test0");
    ASSERT_TRUE(test);
    EXPECT_TRUE(test->is_test);
    EXPECT_EQ(test->iface.rank, 2);
    EXPECT_FALSE(path_named("lo")->is_test);

    step(0ms);
    const auto to_second = second.drain();
    // Exactly one: the ordinary path sends its first probe to the first address, and the test path
    // goes to the last.
    ASSERT_EQ(to_second.size(), 1u);
    EXPECT_EQ(to_second[0].source, test->local_addr);

    const std::vector<std::uint8_t> media = {0x80, 0x6F, 0, 1};
    // Media follows the same rule as probes. From a test path, a datagram for any address but the
    // last is dropped.
    paths_.send(test->local_addr, server_.local(), media);
    EXPECT_TRUE(server_.drain().empty());
    paths_.send(test->local_addr, second.local(), media);
    EXPECT_EQ(second.drain().size(), 1u);
}

TEST_F(PathsOnLoopback, ExploratoryProbesNeitherCountAsLostNorFeedTheEchoTime) {
    Udp second;  // the only address that answers
    // step() drains and echoes only server_, so index 0 stays silent while index 1 answers.
    open({&second, &server_});
    silent_ = {};
    // The server socket (index 1) echoes; `second` (index 0) never does.
    for (int i = 0; i < 60; ++i) step(100ms);
    const Path& active = paths_.paths()[0];
    // The path learned the address that answers, and its regular probes now go there.
    EXPECT_EQ(active.answering_remote, 1u);
    // Every eighth probe tries the earlier address and goes unanswered.
    const auto tried = second.drain();
    std::size_t from_active = 0;
    for (const auto& d : tried) {
        const auto probe = proto::PathProbe::decode(d.bytes);
        ASSERT_TRUE(probe);
        if (d.source == active.local_addr) {
            ++from_active;
            // The first numbers belong to the time before an address was known, when every probe
            // explores. After that, one number in eight tries the earlier address.
            if (probe->seq > 20) {
                EXPECT_EQ(probe->seq % 8, 1) << probe->seq;
            }
        }
    }
    EXPECT_GT(from_active, 3u);
    // Several exploratory probes are over a second old by now and unanswered. If they counted, two
    // would be enough to make the path unhealthy.
    EXPECT_EQ(active.lost_probes(now_), 0u);
    EXPECT_TRUE(active.is_healthy(now_));
    EXPECT_FALSE(step());

    // A late echo of an exploratory probe is taken but is no echo-time sample.
    const auto exploratory = std::find_if(active.probes.rbegin(), active.probes.rend(),
                                          [](const Probe& p) { return p.exploratory; });
    ASSERT_NE(exploratory, active.probes.rend());
    const auto rtt = active.rtt;
    second.send_to(active.local_addr, proto::PathProbe{true, 0, exploratory->seq}.encode());
    std::array<std::uint8_t, 2000> buf{};
    // An echo 900 ms after now_ would pull the estimate up far if it were taken as a sample.
    ASSERT_EQ(paths_.input(buf, rtc_, now_ + 900ms), std::nullopt);
    EXPECT_TRUE(exploratory->answered);
    EXPECT_EQ(active.rtt, rtt);
    EXPECT_EQ(active.last_echo_at, now_ + 900ms);
    // ...and the earlier address now answers, so the path learns it.
    EXPECT_EQ(active.answering_remote, 0u);
    // An echo from a later address does not unlearn the earlier one.
    paths_.send_probes(now_ + 1s);
    const Probe& latest = active.probes.back();
    // Answers from index 1 while index 0 is the learned address. The echo counts, but a lower
    // index is kept over a higher one.
    server_.send_to(active.local_addr, proto::PathProbe{true, 0, latest.seq}.encode());
    ASSERT_EQ(paths_.input(buf, rtc_, now_ + 1010ms), std::nullopt);
    EXPECT_TRUE(latest.answered);
    EXPECT_EQ(active.answering_remote, 0u);
}

TEST_F(PathsOnLoopback, ProbeSequenceWrapsAround) {
    // With a single path every number comes from the same sender, so the loop count equals the
    // sequence number.
    ifaces_ = {loopback_iface("wlan0")};
    paths_ = make_paths();
    open();
    // 65535 probes without echoes, one every 3 s; the socket buffer overflows harmlessly.
    silent_ = {"wlan0"};
    for (int i = 0; i < 65535; ++i) {
        paths_.send_probes(now_);
        // 3 s is the longest pause between probes, so each pass sends exactly one.
        now_ += 3s;
        if (i % 1000 == 0) server_.drain();
    }
    EXPECT_EQ(paths_.probe_seq(), 65535);
    // Empties the socket, so that the one datagram read below is the probe after the wrap.
    server_.drain();
    paths_.send_probes(now_);
    // The counter has 16 bits, so 65535 is followed by 0, and 0 is sent as an ordinary number.
    EXPECT_EQ(paths_.probe_seq(), 0);
    const auto got = server_.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(proto::PathProbe::decode(got[0].bytes)->seq, 0);
    // Old records are removed as new ones come, so memory stays bounded however long a path is
    // probed.
    EXPECT_LE(paths_.paths()[0].probes.size(), 21u);
}

TEST_F(PathsOnLoopback, QuietActivePathFailsOverWithinAFractionOfASecondToTheBestRank) {
    open();
    // Two seconds of echoes come first: a path that never answered cannot go quiet, and a standby
    // that never answered is no replacement.
    EXPECT_FALSE(run(2s));
    silent_ = {"wlan0"};
    const Instant stopped = now_;
    const auto moved = run(2s);
    // eth0 (rank 0) wins over wwan0 (rank 2) although its id is higher.
    EXPECT_EQ(moved, "audio moved to Ethernet (path went quiet)");
    // The misses fall about 100, 200 and 300 ms after the stop, and the third must then outlast
    // the late window.
    EXPECT_LT(now_ - stopped, 600ms);
    EXPECT_EQ(active_name(), "eth0");
    EXPECT_EQ(paths_.active_network(), "Ethernet");
    EXPECT_EQ(paths_.epoch(), 1u);
    // The move clears the bad time, so the new path does not inherit it.
    EXPECT_EQ(paths_.bad_since(), std::nullopt);

    // The new active path is probed at once, as active, with the new epoch.
    const auto& last = probes_seen_.back();
    // The probe goes out in the same tick as the move, so the server can learn of the new path
    // without waiting for its schedule.
    EXPECT_EQ(last.source, path_named("eth0")->local_addr);
    EXPECT_EQ(proto::PathProbe::decode(last.bytes)->epoch, 1u);
    EXPECT_TRUE(proto::PathProbe::decode(last.bytes)->active);

    // The old path is retired, its candidate withdrawn, and a fresh socket on
    // the same interface stands by.
    const Path* old_path = path_named("wlan0", false);
    ASSERT_TRUE(old_path);
    EXPECT_EQ(old_path->retired_at, now_);
    const Path* fresh = path_named("wlan0");
    ASSERT_TRUE(fresh);
    // Ids are not reused: 0 to 2 were given at the start, so the fresh path gets 3.
    EXPECT_EQ(fresh->id, 3u);
    EXPECT_NE(fresh->local_addr, old_path->local_addr);
    // A standby offers no candidate to the session. It gets one when it becomes active, as eth0
    // just did.
    EXPECT_FALSE(fresh->candidate);
    EXPECT_TRUE(path_named("eth0")->candidate);
    EXPECT_TRUE(paths_.used_local_addrs().contains(path_named("eth0")->local_addr));

    // A retired path still takes datagrams in until it is removed 2 s later.
    const Instant retired = *old_path->retired_at;
    // One more unauthenticated drop again serves as proof that the datagram reached the session.
    const auto drops = rtc_.drops().unauthenticated;
    server_.send_to(old_path->local_addr, stun_request());
    std::array<std::uint8_t, 2000> buf{};
    ASSERT_EQ(paths_.input(buf, rtc_, now_), std::nullopt);
    EXPECT_EQ(rtc_.drops().unauthenticated, drops + 1);

    // Exactly 2 s is still within the grace time, and one nanosecond more ends it. Datagrams
    // already on their way to the old address are not lost at the moment of the move.
    auto r = paths_.tick(rtc_, *poller_, true, retired + 2s);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r));
    EXPECT_TRUE(path_named("wlan0", false));
    r = paths_.tick(rtc_, *poller_, true, retired + 2s + 1ns);
    EXPECT_FALSE(path_named("wlan0", false));
    // What remains is eth0, wwan0 and the fresh wlan0.
    EXPECT_EQ(paths_.paths().size(), 3u);
}

TEST_F(PathsOnLoopback, LossyActivePathMovesAndBetterNetworkComesBackAfterFiveSeconds) {
    // Cellular is the only standby, so a bad enough path must move even to a worse rank.
    ifaces_ = {loopback_iface("wlan0"), loopback_iface("wwan0")};
    paths_ = make_paths();
    open();
    EXPECT_FALSE(run(2s));

    // Every other probe of the active path goes missing: never quiet, but lossy.
    std::size_t n = 0;
    std::optional<std::string> moved;
    while (!moved && now_ < kT0 + 6s) {
        // Spelled out instead of using step(), because the loss has to be decided for each
        // datagram and not for a whole interface.
        now_ += 50ms;
        auto r = paths_.tick(rtc_, *poller_, true, now_);
        // The first, third, fifth and so on from wlan0 get no echo, and those between do. Probes
        // from any other path are always echoed.
        for (const auto& d : server_.drain()) {
            const Path* p = path_at(d.source);
            if (p && (p->iface.name != "wlan0" || ++n % 2 == 0)) server_.send_to(d.source, d.bytes);
        }
        std::array<std::uint8_t, 2000> buf{};
        ASSERT_EQ(paths_.input(buf, rtc_, now_ + 20ms), std::nullopt);
        // No two misses follow each other, so a run of three never forms. Only the count of lost
        // probes can cause this move.
        EXPECT_FALSE(paths_.find(0)->is_quiet(now_));
        if (auto* m = std::get_if<Paths::Moved>(&r)) moved = m->log_line;
    }
    EXPECT_EQ(moved, "audio moved to cellular (path losing packets)");
    EXPECT_EQ(active_name(), "wwan0");

    // Wi-Fi answers again on its fresh path: back only after 5 s without loss.
    const Path* wifi = path_named("wlan0");
    ASSERT_TRUE(wifi);
    // Keeps the id and not the pointer, since the steps below can change the path set.
    const std::uint32_t wifi_id = wifi->id;
    while (!paths_.find(wifi_id)->first_echo_at && now_ < kT0 + 10s) ASSERT_FALSE(step());
    ASSERT_TRUE(paths_.find(wifi_id)->first_echo_at);
    const Instant first_echo = *paths_.find(wifi_id)->first_echo_at;
    moved = run(10s);
    EXPECT_EQ(moved, "audio moved to Wi-Fi (better network is back)");
    // Five seconds is the least and not an average. The 100 ms above it leave room for the 50 ms
    // steps.
    EXPECT_GE(now_ - first_echo, 5s);
    EXPECT_LT(now_ - first_echo, 5s + 100ms);
    EXPECT_EQ(paths_.active(), wifi_id);
    EXPECT_EQ(paths_.epoch(), 2u);
}

TEST_F(PathsOnLoopback, SwitchBackWaitsFiveSecondsFromTheLastLoss) {
    // Cellular comes first and so starts as the active path, with the better network as a standby
    // from the beginning.
    ifaces_ = {loopback_iface("wwan0"), loopback_iface("wlan0")};
    paths_ = make_paths();
    open();
    // The better network loses one probe after 3 s: the 5 s start again from that loss.
    const Instant start = now_;
    std::optional<std::string> moved;
    bool dropped = false;
    while (!moved && now_ < start + 20s) {
        now_ += 50ms;
        auto r = paths_.tick(rtc_, *poller_, true, now_);
        for (const auto& d : server_.drain()) {
            const Path* p = path_at(d.source);
            // Skips the echo of the first wlan0 probe after 3 s, and the flag keeps it to that
            // one. A single loss leaves the path healthy but restarts its good time.
            if (p && p->iface.name == "wlan0" && !dropped && now_ - start > 3s) {
                dropped = true;
                continue;
            }
            server_.send_to(d.source, d.bytes);
        }
        std::array<std::uint8_t, 2000> buf{};
        ASSERT_EQ(paths_.input(buf, rtc_, now_ + 20ms), std::nullopt);
        if (auto* m = std::get_if<Paths::Moved>(&r)) moved = m->log_line;
    }
    EXPECT_EQ(moved, "audio moved to Wi-Fi (better network is back)");
    const Path* wifi = path_named("wlan0");
    ASSERT_TRUE(wifi && wifi->last_loss_at);
    EXPECT_GT(*wifi->last_loss_at, start + 3s);
    // Without the restart the move would come about 5 s after the start, too early for this check.
    EXPECT_GE(now_ - *wifi->last_loss_at, 5s);
    EXPECT_LT(now_ - *wifi->last_loss_at, 5s + 100ms);
}

TEST_F(PathsOnLoopback, HealthyActivePathIsNeverLeftForAnEqualOrWorseRank) {
    // enp3s0 and wlan0 share rank 0, and wwan0 is worse. An equal rank is not better, so the audio
    // does not swing between two good networks.
    ifaces_ = {loopback_iface("enp3s0"), loopback_iface("wlan0"), loopback_iface("wwan0")};
    paths_ = make_paths();
    open();
    // Twice the 5 s that a better network has to wait, so a wrong switch would have time to
    // happen.
    EXPECT_FALSE(run(10s));
    EXPECT_EQ(paths_.active(), 0u);
    EXPECT_EQ(paths_.epoch(), 0u);
}

TEST_F(PathsOnLoopback, NothingSwitchesBeforeTheSessionConnects) {
    open();
    // Echoes arrive first, so that wlan0 can count as quiet later on.
    EXPECT_FALSE(run(1s));
    silent_ = {"wlan0"};
    // Three seconds of silence on the active path, but with the session not connected the tick may
    // not move anything.
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(step(50ms, false));
    EXPECT_EQ(paths_.active(), 0u);
    EXPECT_EQ(paths_.bad_since(), std::nullopt);
    EXPECT_GE(paths_.paths()[0].probes.size(), 20u);  // probed all the same
    // Connected: the quiet path is left at the first pass.
    EXPECT_EQ(step(), "audio moved to Ethernet (path went quiet)");
}

TEST_F(PathsOnLoopback, BadActivePathWithoutReplacementCountsBadTime) {
    // Set before the first probe, so the standbys never get a first echo and cannot be chosen.
    silent_ = {"wwan0", "eth0"};  // no standby ever answers: there is no replacement
    open();
    EXPECT_FALSE(run(1s));
    silent_ = {"wlan0", "wwan0", "eth0"};
    while (!paths_.bad_since() && now_ < kT0 + 3s) ASSERT_FALSE(step());
    ASSERT_TRUE(paths_.bad_since());
    // The moment at which the active path was found bad with no path to move to. Later time is
    // measured from here.
    const Instant since = *paths_.bad_since();
    EXPECT_EQ(paths_.bad_for(since + 2s), 2s);
    while (now_ < since + 2100ms) ASSERT_FALSE(step());
    // Renewing it on each tick would keep the bad time near zero, and a caller waiting for a limit
    // would never reach it.
    EXPECT_EQ(paths_.bad_since(), since);  // kept, not renewed
    EXPECT_GT(*paths_.bad_for(now_), 2s);
    // With no replacement the audio stays where it is, since a path that may recover is better
    // than none.
    EXPECT_EQ(paths_.active(), 0u);

    // The active path answers again: no longer bad.
    silent_ = {"wwan0", "eth0"};
    const Instant back = now_;
    while (paths_.bad_since() && now_ < back + 5s) ASSERT_FALSE(step());
    // The bad time ends as soon as the path is healthy again, and no move was needed.
    EXPECT_EQ(paths_.bad_for(now_), std::nullopt);
    EXPECT_EQ(paths_.active(), 0u);
}

TEST_F(PathsOnLoopback, ServerThatNeverEchoesNeverCausesAFailover) {
    open();
    silent_ = {"wlan0", "wwan0", "eth0"};
    // Five seconds is far more than a quiet path needs to fail over, so the missing first echo is
    // what prevents it.
    EXPECT_FALSE(run(5s));
    EXPECT_FALSE(paths_.echo_seen());
    EXPECT_EQ(paths_.active(), 0u);
    // It is not counted as bad time either: without echoes the path cannot be judged.
    EXPECT_EQ(paths_.bad_for(now_), std::nullopt);
}

TEST_F(PathsOnLoopback, RefreshRetiresVanishedInterfacesAndOpensNewOnes) {
    open();
    EXPECT_FALSE(run(1s));
    // wwan0 (standby) and wlan0 (active) vanish; a USB Ethernet appears.
    ifaces_ = {loopback_iface("eth0"), loopback_iface("enx001122")};
    // No signalling address is given, so the result is true whatever happened to the interfaces.
    auto r = paths_.refresh(*poller_, rtc_, std::nullopt, now_);
    ASSERT_TRUE(std::holds_alternative<bool>(r));
    EXPECT_TRUE(std::get<bool>(r));

    const Path* wwan = path_named("wwan0", false);
    ASSERT_TRUE(wwan);
    // A vanished standby carries no audio, so it is retired within the refresh itself.
    EXPECT_TRUE(wwan->gone);
    EXPECT_EQ(wwan->retired_at, now_);
    // The active path stays live for the tick to move the audio away.
    const Path* wifi = path_named("wlan0");
    ASSERT_TRUE(wifi);
    // Marked gone but not retired. Retiring it here would leave the audio without a path until the
    // next tick.
    EXPECT_TRUE(wifi->gone);
    ASSERT_TRUE(path_named("enx001122"));
    EXPECT_EQ(path_named("enx001122")->id, 3u);
    EXPECT_EQ(paths_.next_probe_due(), now_);  // the new path is due; gone ones are not

    EXPECT_EQ(step(), "audio moved to Ethernet (network went away)");
    // Gone interfaces get no fresh socket, and go 2 s later.
    EXPECT_FALSE(path_named("wlan0"));
    EXPECT_FALSE(path_named("wwan0"));
    // Longer than the 2 s a retired path is kept, so both old paths are removed and eth0 and
    // enx001122 remain.
    run(2100ms);
    EXPECT_EQ(paths_.paths().size(), 2u);

    // A second refresh with the same interfaces changes nothing.
    const auto ids = [&] {
        std::vector<std::uint32_t> v;
        for (const Path& p : paths_.paths()) v.push_back(p.id);
        return v;
    };
    const auto before = ids();
    // Comparing ids shows that no socket was closed and reopened, as a new one would carry a new
    // id.
    r = paths_.refresh(*poller_, rtc_, std::nullopt, now_);
    EXPECT_EQ(ids(), before);
}

TEST_F(PathsOnLoopback, RefreshTellsWhetherTheSignallingAddressIsStillThere) {
    open();
    struct Case {
        const char* name;
        std::optional<rtc::SocketAddr> ip;
        bool expected;
    };
    const Case cases[] = {
        {"no signalling connection", std::nullopt, true},
        {"loopback", v4(127, 0, 0, 9), true},
        {"address of no interface", v4(10, 9, 8, 7), false},
    };
    for (const Case& c : cases) {
        auto r = paths_.refresh(*poller_, rtc_, c.ip, now_);
        ASSERT_TRUE(std::holds_alternative<bool>(r)) << c.name;
        EXPECT_EQ(std::get<bool>(r), c.expected) << c.name;
    }

    // A real non-loopback address of this machine, when it has one, counts as there.
    const auto machine = system_listing();
    ASSERT_TRUE(machine);
    const auto own = std::find_if(machine->begin(), machine->end(), [](const ListedAddr& a) {
        return a.addr.is_v4() && !is_loopback(a.addr);
    });
    // A machine with only loopback cannot run this part, and the test then ends as passed.
    if (own == machine->end()) return;
    // Added to the fixture's list because refresh() compares with that list and not with the
    // machine.
    ifaces_.push_back(Iface{own->name, own->index, own->addr, interface_rank(own->name)});
    auto r = paths_.refresh(*poller_, rtc_, own->addr, now_);
    ASSERT_TRUE(std::holds_alternative<bool>(r));
    EXPECT_TRUE(std::get<bool>(r));
}

TEST_F(PathsOnLoopback, FailedListingMarksEveryPathGone) {
    Paths paths(server_.local(), 0, block_direct_, [this]() -> Result<std::vector<Iface>> {
        // Works for open() at kT0 and fails at any later time, so the same Paths sees both
        // outcomes.
        if (now_ > kT0) return Result<std::vector<Iface>>::failure("no listing");
        return ifaces_;
    });
    ASSERT_EQ(paths.open(rtc_, *poller_, now_), std::nullopt);
    now_ += 1s;
    auto r = paths.refresh(*poller_, rtc_, v4(10, 0, 0, 1), now_);
    ASSERT_TRUE(std::holds_alternative<bool>(r));
    // Without a listing no address can be confirmed, so the signalling address counts as lost.
    EXPECT_FALSE(std::get<bool>(r));
    for (const Path& p : paths.paths()) {
        EXPECT_TRUE(p.gone);
        // Path 0 is the active one and stays live, as with a single vanished network. The standbys
        // are retired.
        EXPECT_EQ(p.is_live(), p.id == 0) << p.id;
    }
    // Gone paths are not probed, so there is nothing left to wake up for.
    EXPECT_EQ(paths.next_probe_due(), std::nullopt);
    paths.close(*poller_);
}

TEST_F(PathsOnLoopback, ReplacedServerAddressesKeepOnlyValidAnsweringIndices) {
    Udp second;
    open({&second, &server_});
    // Long enough for the path to learn that index 1 answers.
    run(1s);
    ASSERT_EQ(paths_.paths()[0].answering_remote, 1u);
    // The answering address moves to index 0 of a shorter list.
    paths_.set_remote_candidates(answer_with({server_.local()}));
    // The path follows the address and not the number: server_ was index 1 of two and is now index
    // 0 of one.
    EXPECT_EQ(paths_.paths()[0].answering_remote, 0u);
    // An index whose address is no longer listed is forgotten.
    paths_.set_remote_candidates(answer_with({second.local()}));
    // Keeping index 0 would wrongly mark `second` as answering, although it has never sent an
    // echo.
    EXPECT_EQ(paths_.paths()[0].answering_remote, std::nullopt);
    EXPECT_EQ(paths_.remotes(), std::vector<rtc::SocketAddr>{second.local()});
}

}  // namespace
}  // namespace engine::paths

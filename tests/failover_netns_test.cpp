// A station with two real network interfaces keeps its audio when the active
// one fails, and moves back once it has been good again for 5 s. The test
// builds its own network namespaces joined by veth pairs: the station's side
// has "eth0" (198.51.100.0/24) and "wwan0" (203.0.113.0/24), the server's side
// the other ends; the addresses exist only inside these namespaces.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "server_process.hpp"
#include "station_harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace station_test;
using stand_in::test::ServerProcess;

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The two namespaces and their links, removed again at the end.
class TwoInterfaceNetwork {
  public:
    TwoInterfaceNetwork()
        : station_("tlv-st-" + std::to_string(getpid())),
          server_("tlv-sv-" + std::to_string(getpid())) {
        ok_ = run("ip netns add " + station_) && run("ip netns add " + server_) &&
              link("eth0", "198.51.100") && link("wwan0", "203.0.113") &&
              run("ip -n " + station_ + " link set lo up") &&
              run("ip -n " + server_ + " link set lo up") && strict_arp(station_) &&
              strict_arp(server_);
    }
    ~TwoInterfaceNetwork() {
        run("ip netns del " + station_);
        run("ip netns del " + server_);
    }
    bool ok() const { return ok_; }
    const std::string& station() const { return station_; }
    const std::string& server() const { return server_; }
    bool set_station_link(const std::string& name, bool up) {
        return run("ip -n " + station_ + " link set " + name + (up ? " up" : " down"));
    }

    // Runs fn on a thread inside the namespace; threads it starts stay there.
    static void inside(const std::string& ns, const std::function<void()>& fn) {
        std::thread([&] {
            const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) fn();
            if (fd >= 0) close(fd);
        }).join();
    }

  private:
    // Each link answers only for its own addresses, as separate networks
    // would: otherwise one link reaches the other network's address too.
    static bool strict_arp(const std::string& ns) {
        return run("ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.arp_ignore=1") &&
               run("ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.arp_announce=2");
    }

    // A veth pair: `name` at x.2 on the station's side, x.1 on the server's side.
    bool link(const std::string& name, const std::string& net) {
        const std::string a = "tlva" + name.substr(0, 2) + std::to_string(getpid() % 100000);
        const std::string b = "tlvb" + name.substr(0, 2) + std::to_string(getpid() % 100000);
        return run("ip link add " + a + " type veth peer name " + b) &&
               run("ip link set " + a + " netns " + station_) &&
               run("ip link set " + b + " netns " + server_) &&
               run("ip -n " + station_ + " link set " + a + " name " + name) &&
               run("ip -n " + station_ + " addr add " + net + ".2/24 dev " + name) &&
               run("ip -n " + station_ + " link set " + name + " up") &&
               run("ip -n " + server_ + " addr add " + net + ".1/24 dev " + b) &&
               run("ip -n " + server_ + " link set " + b + " up");
    }

    std::string station_;
    std::string server_;
    bool ok_ = false;
};

TEST(PathFailover, AudioMovesToTheOtherInterfaceAndBack) {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: network namespaces need root";
    if (!run("ip netns list")) GTEST_SKIP() << "skipped: ip netns is not available";
    TwoInterfaceNetwork net;
    if (!net.ok()) GTEST_SKIP() << "skipped: could not build the test namespaces";

    ServerProcess server(
        ServerProcess::Options{0, "0.0.0.0", {"ip", "netns", "exec", net.server()}});
    ASSERT_NE(server.port(), 0);
    const std::string port = std::to_string(server.port());

    Station talker;
    Station listener;
    TwoInterfaceNetwork::inside(net.station(), [&] {
        talker.engine().connect("198.51.100.1:" + port + ",203.0.113.1:" + port, "Anna", "Director",
                                std::nullopt, std::nullopt);
    });
    TwoInterfaceNetwork::inside(net.server(), [&] {
        listener.engine().connect("127.0.0.1:" + port, "Ben", "Crew", std::nullopt, std::nullopt);
    });
    ASSERT_TRUE(eventually([&] { return connected(talker) && connected(listener); }))
        << log_of(talker);
    talker.engine().set_keys({"stage"}, {"stage"});
    listener.engine().set_keys({}, {"stage"});
    talker.play_tone(440);
    ASSERT_TRUE(eventually([&] { return listener.heard(440) > 0.5; }));
    EXPECT_EQ(talker.snapshot().network, "Ethernet");

    // Let every path learn which server address answers it, as a station in
    // use for a while has: a path that never heard an echo is never judged.
    std::this_thread::sleep_for(3s);
    const std::size_t cut = listener.mark();
    ASSERT_TRUE(net.set_station_link("eth0", false));
    ASSERT_TRUE(eventually([&] { return logged(talker, "audio moved to cellular"); }))
        << log_of(talker);
    std::this_thread::sleep_for(1s);
    const double gap_ms = listener.longest_silence_since(cut);
    std::printf("audio gap at the listener after the cut: %.1f ms\n", gap_ms);
    RecordProperty("gap_ms", std::to_string(gap_ms));
    EXPECT_LT(gap_ms, 500.0);
    EXPECT_GT(listener.heard(440), 0.5);
    EXPECT_EQ(talker.snapshot().network, "cellular");

    ASSERT_TRUE(net.set_station_link("eth0", true));
    EXPECT_TRUE(eventually([&] { return logged(talker, "audio moved to Ethernet"); }, 20000ms))
        << log_of(talker);
    EXPECT_GT(listener.heard(440), 0.5);
    EXPECT_TRUE(connected(talker)) << log_of(talker);
}

}  // namespace

#pragma once

// Two real network interfaces for a station, in network namespaces of their own joined by
// veth pairs: the station's side has "eth0" (198.51.100.0/24) and "wwan0" (203.0.113.0/24),
// the server's side the other ends; the addresses exist only inside these namespaces.
// Building them needs root.

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "network_namespace.hpp"
#include "stand_in/server_process.hpp"
#include "station_harness.hpp"

namespace station_test {

using test_net::run_quietly;

// The two namespaces and their links, removed again at the end.
class TwoInterfaceNetwork {
  public:
    TwoInterfaceNetwork()
        : station_("tlv-st-" + std::to_string(getpid())),
          server_("tlv-sv-" + std::to_string(getpid())) {
        ok_ = run_quietly("ip netns add " + station_) && run_quietly("ip netns add " + server_) &&
              link("eth0", "198.51.100") && link("wwan0", "203.0.113") &&
              run_quietly("ip -n " + station_ + " link set lo up") &&
              run_quietly("ip -n " + server_ + " link set lo up") && strict_arp(station_) &&
              strict_arp(server_);
    }
    ~TwoInterfaceNetwork() {
        run_quietly("ip netns del " + station_);
        run_quietly("ip netns del " + server_);
    }
    bool ok() const { return ok_; }
    const std::string& station() const { return station_; }
    const std::string& server() const { return server_; }
    bool set_station_link(const std::string& name, bool up) {
        return run_quietly("ip -n " + station_ + " link set " + name + (up ? " up" : " down"));
    }

    // Runs fn on a thread inside the namespace; threads it starts stay there.
    static void inside(const std::string& ns, const std::function<void()>& fn) {
        test_net::inside_namespace(ns, fn);
    }

  private:
    // Each link answers only for its own addresses, as separate networks
    // would: otherwise one link reaches the other network's address too.
    static bool strict_arp(const std::string& ns) {
        return run_quietly("ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.arp_ignore=1") &&
               run_quietly("ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.arp_announce=2");
    }

    // A veth pair: `name` at x.2 on the station's side, x.1 on the server's side.
    bool link(const std::string& name, const std::string& net) {
        const std::string a = "tlva" + name.substr(0, 2) + std::to_string(getpid() % 100000);
        const std::string b = "tlvb" + name.substr(0, 2) + std::to_string(getpid() % 100000);
        return run_quietly("ip link add " + a + " type veth peer name " + b) &&
               run_quietly("ip link set " + a + " netns " + station_) &&
               run_quietly("ip link set " + b + " netns " + server_) &&
               run_quietly("ip -n " + station_ + " link set " + a + " name " + name) &&
               run_quietly("ip -n " + station_ + " addr add " + net + ".2/24 dev " + name) &&
               run_quietly("ip -n " + station_ + " link set " + name + " up") &&
               run_quietly("ip -n " + server_ + " addr add " + net + ".1/24 dev " + b) &&
               run_quietly("ip -n " + server_ + " link set " + b + " up");
    }

    std::string station_;
    std::string server_;
    bool ok_ = false;
};

// A talker on both interfaces, Ethernet first, and a listener beside the server, with the
// talker's 440 Hz tone heard at the listener.
struct FailoverScene {
    TwoInterfaceNetwork net;
    std::optional<stand_in::test::ServerProcess> server;
    Station talker;
    Station listener;

    // Empty once the scene is ready, else what kept it from being built.
    std::string start() {
        if (!net.ok()) return "could not build the test namespaces";
        server.emplace(stand_in::test::ServerProcess::Options{
            0, "0.0.0.0", {"ip", "netns", "exec", net.server()}, {}});
        if (server->port() == 0) return "the server did not start";
        const std::string port = std::to_string(server->port());
        TwoInterfaceNetwork::inside(net.station(), [&] {
            talker.engine().connect("198.51.100.1:" + port + ",203.0.113.1:" + port, "Anna",
                                    "Director", std::nullopt, std::nullopt);
        });
        TwoInterfaceNetwork::inside(net.server(), [&] {
            listener.engine().connect("127.0.0.1:" + port, "Ben", "Crew", std::nullopt,
                                      std::nullopt);
        });
        if (!eventually([&] { return connected(talker) && connected(listener); })) {
            return "the stations did not connect:\n" + log_of(talker);
        }
        talker.engine().set_keys({"stage"}, {"stage"});
        listener.engine().set_keys({}, {"stage"});
        talker.play_tone(440);
        if (!eventually([&] { return listener.heard(440) > 0.5; })) {
            return "the listener did not hear the talker";
        }
        // Let every path learn which server address answers it, as a station in use for a
        // while has: a path that never heard an echo is never judged. Nothing outside the
        // engine shows when that happened.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return {};
    }
};

}  // namespace station_test

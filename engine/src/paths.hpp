#pragma once

// The station's network paths: one UDP socket per usable network interface.
// Exactly one path, the active path, is the WebRTC session's host candidate;
// every path is probed with datagrams the media server echoes, so the audio
// can move to another network and back without a new WebRTC connection.
// Everything here runs on the network thread; time is always passed in.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/poller.hpp"
#include "engine/result.hpp"
#include "engine/shared.hpp"
#include "proto/datagrams.hpp"
#include "rtc/address.hpp"
#include "rtc/sdp.hpp"
#include "rtc/session.hpp"

namespace engine::paths {

// The IPv4 address and port of every candidate of every media section, in
// order, duplicates kept; IPv6 candidates are skipped.
std::vector<rtc::SocketAddr> candidate_addrs(const rtc::SessionDescription& answer);

// ---- Interfaces -------------------------------------------------------------

// One usable interface. `addr` is an IP address; its port is always 0.
struct Iface {
    std::string name;
    std::optional<std::uint32_t> index;
    rtc::SocketAddr addr;
    std::uint8_t rank = 1;  // lower is better

    bool operator==(const Iface&) const = default;
};

// One address of the machine's interface listing.
struct ListedAddr {
    std::string name;
    rtc::SocketAddr addr;  // port 0
    std::optional<std::uint32_t> index;
    bool wireless = false;  // the kernel calls the interface a wireless one
};

// The machine's interface addresses, or nothing when the listing fails.
using SystemListing = std::function<std::optional<std::vector<ListedAddr>>()>;
// getifaddrs with if_nametoindex; IPv4 and IPv6 addresses only.
std::optional<std::vector<ListedAddr>> system_listing();

// Whether the kernel has wireless extensions for the interface
// (/sys/class/net/<name>/wireless): Wi-Fi whatever its name.
bool is_wireless(std::string_view name);

// Cellular interface names, Linux WWAN names ("ww" prefix) included.
bool is_cellular(std::string_view name);
// 0 Wi-Fi, Ethernet and loopback; 2 cellular and test interfaces; 1 anything else.
std::uint8_t interface_rank(std::string_view name, bool wireless);
std::uint8_t interface_rank(std::string_view name);
// "Wi-Fi", "Ethernet", "cellular", "test network", "loopback" or "other network".
std::string network_name(std::string_view name, bool wireless);
std::string network_name(std::string_view name);

bool is_loopback(const rtc::SocketAddr& addr);

// The listing rule on its own: `default_addr` is the address the system uses
// towards the server; `listed` is absent when the listing failed.
std::vector<Iface> choose_interfaces(const rtc::SocketAddr& default_addr,
                                     const std::optional<std::vector<ListedAddr>>& listed,
                                     std::uint32_t test_paths);
// The default interface first, then the other usable IPv4 interfaces, then
// `test_paths` test interfaces; the error text when the default address cannot
// be found.
Result<std::vector<Iface>> list_interfaces(const rtc::SocketAddr& server, std::uint32_t test_paths,
                                           const SystemListing& listing = system_listing);

// ---- Paths ------------------------------------------------------------------

// A socket descriptor owned by one path; closed with it.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

struct Probe {
    Instant sent_at;
    std::uint16_t seq = 0;
    bool answered = false;
    // Sent to a server address other than the one the path is known to reach:
    // never lost, never an echo-time sample.
    bool exploratory = false;
};

inline constexpr std::chrono::milliseconds kInitialRtt{50};

struct Path {
    std::optional<std::size_t> answering_remote;  // index into Paths::remotes()
    Iface iface;
    std::deque<Probe> probes;  // oldest first
    std::optional<rtc::IceCandidate> candidate;
    Instant next_probe_at{};
    std::chrono::nanoseconds rtt = kInitialRtt;
    std::optional<Instant> retired_at;
    std::optional<Instant> first_echo_at;
    std::optional<Instant> last_echo_at;
    std::optional<Instant> last_loss_at;
    rtc::SocketAddr local_addr;
    Socket socket;
    std::uint32_t id = 0;
    bool gone = false;
    bool is_test = false;
    bool broken = false;

    std::size_t lost_probes(Instant now) const;
    bool is_quiet(Instant now) const;
    bool is_healthy(Instant now) const;
    std::chrono::nanoseconds good_for(Instant now) const;
    bool is_live() const { return !retired_at.has_value(); }
};

class Paths {
  public:
    // The interfaces to open paths on; list_interfaces unless a test injects another.
    using Lister = std::function<Result<std::vector<Iface>>()>;

    // `server` is the peer the signalling connection reached; it only finds the
    // default interface.
    Paths(rtc::SocketAddr server, std::uint32_t test_paths,
          std::shared_ptr<std::atomic<bool>> block_direct, Lister lister = {});
    Paths(Paths&&) noexcept = default;
    Paths& operator=(Paths&&) noexcept = default;

    // Lists the interfaces, binds one path each and makes the first path the
    // active one. On an error the caller closes the set.
    std::optional<std::string> open(rtc::Session& rtc, net::Poller& poller, Instant now);
    std::optional<std::string> bind_interface(const Iface& iface, net::Poller& poller, Instant now);
    // Drains every path's socket: probe echoes are taken here, every WebRTC
    // datagram goes to the session.
    std::optional<std::string> input(std::span<std::uint8_t> buffer, rtc::Session& rtc,
                                     Instant now);
    // One outgoing datagram of the session; dropped when no path fits.
    void send(const rtc::SocketAddr& source, const rtc::SocketAddr& destination,
              std::span<const std::uint8_t> bytes);
    // After a network change: whether the signalling connection's local IP is
    // still on a listed interface, or an error text.
    std::variant<bool, std::string> refresh(net::Poller& poller, rtc::Session& rtc,
                                            std::optional<rtc::SocketAddr> signalling_ip,
                                            Instant now);
    void close(net::Poller& poller);
    // The server's addresses from the candidate lines of its answer.
    void set_remote_candidates(const rtc::SessionDescription& answer);
    std::string active_network() const;
    // Test hook: the active path neither sends nor takes in anything from now on.
    void break_active();
    std::optional<Instant> next_probe_due() const;
    void send_probes(Instant now);

    // The periodic step: nothing, a log line (the audio moved), or an error text.
    struct Moved {
        std::string log_line;
    };
    std::variant<std::monostate, Moved, std::string> tick(rtc::Session& rtc, net::Poller& poller,
                                                          bool media_connected, Instant now);
    // How long the active path has been bad with no replacement; nothing while it is not.
    std::optional<std::chrono::nanoseconds> bad_for(Instant now) const;
    std::optional<std::uint32_t> active() const { return active_; }

    const std::vector<Path>& paths() const { return paths_; }
    const std::vector<rtc::SocketAddr>& remotes() const { return remotes_; }
    const rtc::SocketAddr& server() const { return server_; }
    std::uint32_t epoch() const { return epoch_; }
    std::uint32_t test_paths() const { return test_paths_; }
    std::uint16_t probe_seq() const { return probe_seq_; }
    bool echo_seen() const { return echo_seen_; }
    std::optional<Instant> bad_since() const { return bad_since_; }
    const std::unordered_set<rtc::SocketAddr>& used_local_addrs() const {
        return used_local_addrs_;
    }
    // The path of that id, or null.
    const Path* find(std::uint32_t id) const;

  private:
    Path* find_mut(std::uint32_t id);
    bool blocked_direct() const;
    void handle_echo(Path& path, const proto::PathProbe& probe, const rtc::SocketAddr& source,
                     Instant now);
    std::variant<std::monostate, Moved, std::string> switch_to(std::uint32_t target,
                                                               std::string_view reason,
                                                               rtc::Session& rtc, Instant now);

    std::vector<Path> paths_;
    std::vector<rtc::SocketAddr> remotes_;
    std::optional<std::uint32_t> active_;
    std::optional<Instant> bad_since_;
    rtc::SocketAddr server_;
    std::unordered_set<rtc::SocketAddr> used_local_addrs_;
    std::shared_ptr<std::atomic<bool>> block_direct_;
    std::uint32_t epoch_ = 0;
    std::uint32_t next_id_ = 0;
    std::uint32_t test_paths_ = 0;
    std::uint16_t probe_seq_ = 0;
    bool echo_seen_ = false;
    Lister lister_;
};

}  // namespace engine::paths

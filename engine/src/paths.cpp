/*
 * Keeps UDP sockets on several network interfaces, measures them with probes and moves the audio
 * between them. Opening binds the listed interfaces and gives the first one's address to the RTC
 * session as its candidate; the others stand by. Incoming echoes update the per-path measures
 * while other datagrams go to the session. Each tick sends due probes and, once media is
 * connected, switches away from a failing path or back to a better network, then replaces and
 * removes retired sockets. The path list has no lock, so calls must not overlap.
 */
#include "paths.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "log_target.hpp"
#include "text/text.hpp"

namespace engine::paths {
namespace {

using namespace std::chrono_literals;

spdlog::logger& paths_logger() {
    static const auto logger = make_target_logger("intercom_engine::paths");
    return *logger;
}

bool begins(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix;
}

// The names choose_interfaces makes up for test paths ("test0", "test1") start this way; the
// prefix alone marks a path as a test path.
bool is_test_name(std::string_view name) {
    return begins(name, "test");
}

// Wi-Fi, Ethernet and cellular by their Linux names: the interfaces worth a path
// besides the default one.
bool is_usable_kind(std::string_view name, bool wireless) {
    return wireless || begins(name, "en") || begins(name, "wl") || begins(name, "eth") ||
           is_cellular(name);
}

// Compares addresses without their ports. The family is checked first, so memcmp runs over two
// addresses of the same length.
bool same_ip(const rtc::SocketAddr& a, const rtc::SocketAddr& b) {
    return a.is_v6() == b.is_v6() && std::memcmp(a.ip_bytes(), b.ip_bytes(), a.ip_size()) == 0;
}

rtc::SocketAddr without_port(rtc::SocketAddr a) {
    a.set_port(0);
    return a;
}

// Fills `out` and returns the length of the family's own structure, which bind, connect and sendto
// need. Zeroing first leaves the IPv6 flow information and scope id at 0.
socklen_t to_sockaddr(const rtc::SocketAddr& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (a.is_v4()) {
        auto& s = reinterpret_cast<sockaddr_in&>(out);
        s.sin_family = AF_INET;
        s.sin_port = htons(a.port());
        std::memcpy(&s.sin_addr, a.ip_bytes(), 4);
        return sizeof(sockaddr_in);
    }
    auto& s = reinterpret_cast<sockaddr_in6&>(out);
    s.sin6_family = AF_INET6;
    s.sin6_port = htons(a.port());
    std::memcpy(&s.sin6_addr, a.ip_bytes(), 16);
    return sizeof(sockaddr_in6);
}

// Gives nothing for a null address, which getifaddrs can report for an interface, or for a family
// other than IPv4 and IPv6, such as the packet entries Linux lists. The ports are converted from
// network byte order.
std::optional<rtc::SocketAddr> from_sockaddr(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) {
        const auto* s = reinterpret_cast<const sockaddr_in*>(sa);
        std::array<std::uint8_t, 4> ip{};
        std::memcpy(ip.data(), &s->sin_addr, 4);
        return rtc::SocketAddr::v4(ip, ntohs(s->sin_port));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* s = reinterpret_cast<const sockaddr_in6*>(sa);
        std::array<std::uint8_t, 16> ip{};
        std::memcpy(ip.data(), &s->sin6_addr, 16);
        return rtc::SocketAddr::v6(ip, ntohs(s->sin6_port));
    }
    return std::nullopt;
}

// After a bind to port 0 this is how the port picked by the kernel becomes known.
Result<rtc::SocketAddr> local_address(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return Result<rtc::SocketAddr>::failure(text::errno_text(errno));
    auto a = from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
    if (!a) return Result<rtc::SocketAddr>::failure("unknown address family");
    return *a;
}

// The address the system would send from towards `server`: a connected UDP
// socket picks it by routing, without sending anything.
Result<rtc::SocketAddr> default_address(const rtc::SocketAddr& server) {
    const int family = server.is_v4() ? AF_INET : AF_INET6;
    Socket s(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return Result<rtc::SocketAddr>::failure(text::errno_text(errno));
    sockaddr_storage ss{};
    const rtc::SocketAddr any =
        server.is_v4() ? rtc::SocketAddr::v4({0, 0, 0, 0}, 0) : rtc::SocketAddr::v6({}, 0);
    socklen_t len = to_sockaddr(any, ss);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&ss), len) != 0)
        return Result<rtc::SocketAddr>::failure(text::errno_text(errno));
    len = to_sockaddr(server, ss);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&ss), len) != 0)
        return Result<rtc::SocketAddr>::failure(text::errno_text(errno));
    auto local = local_address(s.fd());
    if (!local) return local;
    // The port belongs to the temporary socket, which closes on return, so only the IP is worth
    // keeping.
    return without_port(local.value());
}

}  // namespace

// Collects the IPv4 candidates in the order of the answer, duplicates included. The order matters:
// paths remember an answering address by its index in this list, lower indexes are preferred, and
// the last entry is used as the relay.
std::vector<rtc::SocketAddr> candidate_addrs(const rtc::SessionDescription& answer) {
    std::vector<rtc::SocketAddr> out;
    for (const rtc::MediaSection& section : answer.media)
        for (const rtc::IceCandidate& candidate : section.candidates)
            if (candidate.address.is_v4()) out.push_back(candidate.address);
    return out;
}

// ---- Interfaces -------------------------------------------------------------

bool is_wireless(std::string_view name) {
    // The name becomes one component of a path under /sys/class/net, so names that would leave
    // that directory or point at it are turned down.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return false;
    // With an error code the lookup doesn't throw; a failed lookup counts as not wireless.
    std::error_code ec;
    return std::filesystem::exists(
        std::filesystem::path("/sys/class/net") / std::string(name) / "wireless", ec);
}

bool is_cellular(std::string_view name) {
    // Only the start of the name is compared, so "v4-rmnet0" needs its own entry beside "rmnet".
    for (std::string_view prefix : {"pdp_ip", "rmnet", "ccmni", "v4-rmnet", "seth_lte", "ww"})
        if (begins(name, prefix)) return true;
    return false;
}

// Lower ranks are preferred. Cellular and test names are checked before the wireless flag, so they
// stay at 2 even when it is set. For example, "eth0" gives 0, "tun0" that isn't wireless gives 1
// and "wwan0" gives 2.
std::uint8_t interface_rank(std::string_view name, bool wireless) {
    if (is_cellular(name) || is_test_name(name)) return 2;
    if (wireless || begins(name, "en") || begins(name, "wl") || begins(name, "eth") ||
        begins(name, "lo"))
        return 0;
    return 1;
}

std::uint8_t interface_rank(std::string_view name) {
    return interface_rank(name, is_wireless(name));
}

// Gives the name used in messages about the network. The order of the checks decides overlaps: a
// wireless interface called "en0" is reported as Wi-Fi because the flag is tested before the "en"
// prefix. Names shorter than two characters fall into the general case.
std::string network_name(std::string_view name, bool wireless) {
    if (name.size() < 2) return "other network";
    if (begins(name, "lo")) return "loopback";
    if (is_test_name(name)) return "test network";
    if (is_cellular(name)) return "cellular";
    // On Linux "en" names wired Ethernet (systemd's naming), "wl" wireless LAN.
    if (wireless || begins(name, "wl")) return "Wi-Fi";
    if (begins(name, "en") || begins(name, "eth")) return "Ethernet";
    return "other network";
}

std::string network_name(std::string_view name) {
    return network_name(name, is_wireless(name));
}

bool is_loopback(const rtc::SocketAddr& addr) {
    if (addr.is_v4()) return addr.ip_bytes()[0] == 127;
    static constexpr std::array<std::uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(addr.ip_bytes(), kV6Loopback.data(), 16) == 0;
}

std::optional<std::vector<ListedAddr>> system_listing() {
    ifaddrs* list = nullptr;
    // An empty optional tells a failed query apart from a system that lists no addresses.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<ListedAddr> out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr) continue;
        auto addr = from_sockaddr(i->ifa_addr);
        if (!addr) continue;
        ListedAddr entry;
        entry.name = i->ifa_name;
        entry.addr = without_port(*addr);
        // Index 0 means the name can't be resolved, for instance because the interface vanished
        // after the listing; the entry then keeps its default index.
        if (const unsigned index = ::if_nametoindex(i->ifa_name); index != 0) entry.index = index;
        entry.wireless = is_wireless(entry.name);
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return out;
}

// Builds the ordered list of interfaces to bind: the default address first, then other usable IPv4
// addresses, then the test paths. The first place matters because Paths::open makes that interface
// the active one.
std::vector<Iface> choose_interfaces(const rtc::SocketAddr& default_addr,
                                     const std::optional<std::vector<ListedAddr>>& listed,
                                     std::uint32_t test_paths) {
    static const std::vector<ListedAddr> kNone;
    const std::vector<ListedAddr>& entries = listed ? *listed : kNone;
    const rtc::SocketAddr def = without_port(default_addr);
    const bool loopback = is_loopback(def);

    std::vector<Iface> out;
    const auto match = std::find_if(entries.begin(), entries.end(),
                                    [&](const ListedAddr& e) { return same_ip(e.addr, def); });
    if (match != entries.end()) {
        out.push_back(
            {match->name, match->index, def, interface_rank(match->name, match->wireless)});
    } else {
        // The default address is kept even when the listing failed or lacks it. It then has no
        // index, so bind_interface doesn't pin the socket to an interface, and it gets the best
        // rank, 0.
        out.push_back({loopback ? "lo0" : "default", std::nullopt, def, 0});
    }
    const Iface def_iface = out.front();

    // A loopback default means the server is on this machine, so the other interfaces are left
    // out.
    if (!loopback) {
        for (const ListedAddr& e : entries) {
            if (!e.addr.is_v4()) continue;
            const std::uint8_t* b = e.addr.ip_bytes();
            // This and the next two checks drop link-local addresses (169.254.x.x), loopback and
            // the unspecified 0.0.0.0.
            if (b[0] == 169 && b[1] == 254) continue;
            if (b[0] == 127) continue;
            if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) continue;
            const auto addr = without_port(e.addr);
            // Skips an IP that is already in the list, the default one included, so an address
            // listed twice gives one path.
            if (std::any_of(out.begin(), out.end(),
                            [&](const Iface& i) { return same_ip(i.addr, addr); }))
                continue;
            // This filter applies to the extra interfaces; the default address was added without
            // it, whatever its name.
            if (!is_usable_kind(e.name, e.wireless)) continue;
            out.push_back({e.name, e.index, addr, interface_rank(e.name, e.wireless)});
        }
    }
    // Test paths share the default path's address and index and differ in name and rank. At rank 2
    // they lose to a better-ranked healthy path.
    for (std::uint32_t j = 0; j < test_paths; ++j)
        out.push_back({"test" + std::to_string(j), def_iface.index, def_iface.addr, 2});
    return out;
}

// A failure to find the default address fails the call, but a missing or failed listing still
// yields the default path and the test paths.
Result<std::vector<Iface>> list_interfaces(const rtc::SocketAddr& server, std::uint32_t test_paths,
                                           const SystemListing& listing) {
    auto def = default_address(server);
    if (!def) return Result<std::vector<Iface>>::failure(def.error());
    return choose_interfaces(def.value(), listing ? listing() : std::nullopt, test_paths);
}

// ---- Path measures ----------------------------------------------------------

Socket& Socket::operator=(Socket&& o) noexcept {
    // Closes the descriptor held so far and takes over the other one. Setting the source to -1
    // keeps its destructor from closing the same descriptor; the self-check keeps an object from
    // closing its own.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// These limits work together: a path is left at 4 lost probes, but a standby must have fewer than
// 2 to be chosen. With 2 or 3 losses the active path is therefore kept unless it goes quiet,
// disappears or a better-ranked network has been good for 5 seconds.
constexpr std::size_t kKeptProbes = 20;
constexpr auto kLostAfter = 1s;
constexpr auto kHealthyEchoAge = 1600ms;
constexpr std::size_t kQuietRun = 3;
constexpr std::size_t kLossyProbes = 4;
constexpr auto kSwitchBackAfter = 5s;
constexpr auto kRemoveRetiredAfter = 2s;
constexpr std::uint64_t kFirstPathKey = 16;
constexpr int kMaxAsideSockets = 8;

// Exploratory probes are left out because they go to an address that hasn't been established as
// answering, so silence there says nothing about the path.
bool is_lost(const Probe& p, Instant now) {
    return !p.answered && !p.exploratory && now - p.sent_at > kLostAfter;
}

}  // namespace

// Counts within the retained probes, so old losses drop out as new probes arrive. At one probe per
// 100 ms the window spans about 2 seconds, of which the last second is too recent to count as
// lost.
std::size_t Path::lost_probes(Instant now) const {
    return static_cast<std::size_t>(std::count_if(probes.begin(), probes.end(),
                                                  [&](const Probe& p) { return is_lost(p, now); }));
}

// Detects sudden silence sooner than the one-second loss limit. With an rtt of 100 ms a probe is
// late after 200 ms; at 100 ms spacing, three missing echoes are noticed about 400 ms after the
// first of those probes was sent. A path that has not answered yet isn't called quiet.
bool Path::is_quiet(Instant now) const {
    if (!first_echo_at) return false;
    const auto late = rtt * 3 / 2 + 50ms;
    std::size_t unanswered = 0;
    // Goes from the newest probe backwards, passing over those still in time, and stops at the
    // first answered one, so the count is the current unbroken run.
    for (auto it = probes.rbegin(); it != probes.rend(); ++it) {
        if (it->exploratory) continue;
        if (now - it->sent_at < late) continue;
        if (it->answered) break;
        ++unanswered;
    }
    return unanswered >= kQuietRun;
}

// The test for a path that may take over the audio. The echo age limit of 1600 ms leaves room for
// about three probes at the standby spacing of 500 ms, so one missed echo doesn't rule a path out.
bool Path::is_healthy(Instant now) const {
    return !gone && last_echo_at && now - *last_echo_at < kHealthyEchoAge && !is_quiet(now) &&
           lost_probes(now) < 2;
}

// Measures from the first echo or from the sending time of the latest lost probe, whichever is
// later. A new loss thus restarts the waiting time before a switch back.
std::chrono::nanoseconds Path::good_for(Instant now) const {
    if (!first_echo_at) return std::chrono::nanoseconds::zero();
    Instant since = *first_echo_at;
    if (last_loss_at && *last_loss_at > since) since = *last_loss_at;
    return now - since;
}

// ---- Paths ------------------------------------------------------------------

Paths::Paths(rtc::SocketAddr server, std::uint32_t test_paths,
             std::shared_ptr<std::atomic<bool>> block_direct, Lister lister)
    : server_(server),
      block_direct_(std::move(block_direct)),
      test_paths_(test_paths),
      lister_(std::move(lister)) {
    // Without a supplied lister the system is queried. The server and test count are captured by
    // value, so the function doesn't refer to the constructor's arguments.
    if (!lister_) {
        lister_ = [server, test_paths] { return list_interfaces(server, test_paths); };
    }
}

// The result points into paths_; don't hold it across calls that add or remove paths.
const Path* Paths::find(std::uint32_t id) const {
    for (const Path& p : paths_)
        if (p.id == id) return &p;
    return nullptr;
}

Path* Paths::find_mut(std::uint32_t id) {
    for (Path& p : paths_)
        if (p.id == id) return &p;
    return nullptr;
}

// A null flag means the direct route isn't blocked.
bool Paths::blocked_direct() const {
    return block_direct_ && block_direct_->load(std::memory_order_relaxed);
}

// Opens a socket for the interface and adds it as a standby path, without telling the RTC session
// about it. Returns nothing on success and the error text otherwise; a socket not yet stored is
// closed by its destructor.
std::optional<std::string> Paths::bind_interface(const Iface& iface, net::Poller& poller,
                                                 Instant now) {
    const auto bind_one = [&]() -> Result<Socket> {
        const int family = iface.addr.is_v4() ? AF_INET : AF_INET6;
        Socket s(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (s.fd() < 0)
            return Result<Socket>::failure("udp bind on " + iface.name + ": " +
                                           text::errno_text(errno));
        sockaddr_storage ss{};
        // Port 0 makes the kernel choose a free port.
        const socklen_t len = to_sockaddr(without_port(iface.addr), ss);
        if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&ss), len) != 0)
            return Result<Socket>::failure("udp bind on " + iface.name + ": " +
                                           text::errno_text(errno));
        return s;
    };

    // A port the WebRTC session has seen before could revive stale ICE state,
    // so such sockets are held aside (keeping the system from handing the port
    // out again) while another is tried.
    std::vector<Socket> aside;
    Socket socket;
    rtc::SocketAddr local;
    for (;;) {
        auto s = bind_one();
        if (!s) return s.error();
        auto addr = local_address(s.value().fd());
        if (!addr) return addr.error();
        // At most 8 sockets are held aside. If the ninth attempt also yields a used address, it is
        // accepted, so the loop ends.
        if (used_local_addrs_.contains(addr.value()) &&
            aside.size() < static_cast<std::size_t>(kMaxAsideSockets)) {
            aside.push_back(std::move(s).value());
            continue;
        }
        socket = std::move(s).value();
        local = addr.value();
        break;
    }
    aside.clear();

    if (iface.index && !is_loopback(iface.addr)) {
        // Linux has no IP_BOUND_IF; IP_UNICAST_IF (index in network byte order for
        // IPv4, host order for IPv6) pins the outgoing interface without privileges.
        int rc = 0;
        if (iface.addr.is_v4()) {
            const std::uint32_t index = htonl(*iface.index);
            rc = ::setsockopt(socket.fd(), IPPROTO_IP, IP_UNICAST_IF, &index, sizeof index);
        } else {
            const int index = static_cast<int>(*iface.index);
            rc = ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_UNICAST_IF, &index, sizeof index);
        }
        // A failure here is logged and the path is still used: the socket remains bound to the
        // interface's own address.
        if (rc != 0) {
            paths_logger().warn("can't bind to interface: {} (iface={})", text::errno_text(errno),
                                iface.name);
        }
    }

    const std::uint32_t id = next_id_++;
    // The poller key is the path id plus 16, so keys below 16 don't stand for paths.
    if (auto err = poller.add(socket.fd(), id + kFirstPathKey)) return "poll udp: " + *err;

    Path path;
    path.id = id;
    path.iface = iface;
    path.socket = std::move(socket);
    path.local_addr = local;
    path.is_test = is_test_name(iface.name);
    // Makes the first probe due at the next send_probes call.
    path.next_probe_at = now;
    paths_.push_back(std::move(path));
    return std::nullopt;
}

// Binds the whole list and then activates the first path. Its address is the one candidate given
// to the session; the remaining paths get theirs if switch_to picks them. One interface that can't
// be bound fails the call.
std::optional<std::string> Paths::open(rtc::Session& rtc, net::Poller& poller, Instant now) {
    auto listed = lister_();
    if (!listed) return listed.error();
    if (listed.value().empty()) return "no network interface";
    for (const Iface& iface : listed.value())
        if (auto err = bind_interface(iface, poller, now)) return err;
    if (paths_.empty()) return "no path";

    Path& first = paths_.front();
    auto candidate = rtc.add_local_candidate(first.local_addr);
    if (!candidate) return candidate.error().text;
    used_local_addrs_.insert(first.local_addr);
    first.candidate = candidate.value();
    active_ = first.id;
    paths_logger().debug("audio path (iface={} local={})", first.iface.name,
                         first.local_addr.to_string());
    return std::nullopt;
}

// Matches an echo to its probe by sequence number. Duplicates, and echoes for probes that are no
// longer retained, find no unanswered entry and change nothing.
void Paths::handle_echo(Path& path, const proto::PathProbe& echo, const rtc::SocketAddr& source,
                        Instant now) {
    const auto probe = std::find_if(path.probes.begin(), path.probes.end(), [&](const Probe& p) {
        return p.seq == echo.seq && !p.answered;
    });
    if (probe == path.probes.end()) return;
    probe->answered = true;
    // Moves an eighth of the way towards the new sample: an rtt of 80 ms and an echo after 160 ms
    // give (560 + 160) / 8 = 90 ms. Exploratory probes may take another route and are kept out.
    if (!probe->exploratory) path.rtt = (7 * path.rtt + (now - probe->sent_at)) / 8;
    path.last_echo_at = now;
    if (!path.first_echo_at) path.first_echo_at = now;
    const auto remote = std::find(remotes_.begin(), remotes_.end(), source);
    if (remote != remotes_.end()) {
        const auto i = static_cast<std::size_t>(remote - remotes_.begin());
        // The index can fall but not rise here: with 2 stored, an echo from address 0 makes it 0,
        // and a later echo from address 1 leaves it there.
        if (!path.answering_remote || *path.answering_remote > i) path.answering_remote = i;
    }
    // From now on tick may judge the active path. Until some path has had an echo, missing ones
    // don't count against it, since the server may not answer probes.
    echo_seen_ = true;
}

// Drains the non-blocking sockets one after another, retired ones included, until recvfrom reports
// an error, usually that nothing is waiting. An error from the session ends the whole call.
std::optional<std::string> Paths::input(std::span<std::uint8_t> buffer, rtc::Session& rtc,
                                        Instant now) {
    for (Path& path : paths_) {
        for (;;) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            const ssize_t n = ::recvfrom(path.socket.fd(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&ss), &len);
            if (n < 0) break;
            // Datagrams of a broken path are still read from the socket, then discarded, so they
            // don't stay queued.
            if (path.broken) continue;
            const auto source = from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
            if (!source) continue;
            const auto bytes =
                std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
            // Probes share the socket with the media, so they are picked out before the session
            // sees the datagram.
            if (const auto echo = proto::PathProbe::decode(bytes)) {
                handle_echo(path, *echo, *source, now);
                continue;
            }
            if (!rtc::Session::accepts(bytes)) continue;
            const auto status =
                rtc.handle_input(rtc::Receive{now, *source, path.local_addr, bytes});
            if (!status) return "rtc input: " + status.error().text;
        }
    }
    return std::nullopt;
}

// The source address chosen by the session selects the socket. A packet is dropped silently if no
// unbroken path has that address, and sendto errors are ignored, as with ordinary UDP loss.
void Paths::send(const rtc::SocketAddr& source, const rtc::SocketAddr& destination,
                 std::span<const std::uint8_t> bytes) {
    const auto path = std::find_if(paths_.begin(), paths_.end(), [&](const Path& p) {
        return p.local_addr == source && !p.broken;
    });
    if (path == paths_.end()) return;
    // Test paths and a blocked direct route reach the server only through its
    // last address (the relay's).
    if ((path->is_test || blocked_direct()) && remotes_.size() > 1 &&
        destination != remotes_.back())
        return;
    sockaddr_storage ss{};
    const socklen_t len = to_sockaddr(destination, ss);
    (void)::sendto(path->socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&ss), len);
}

// Brings the paths in line with the current interfaces. The bool tells whether the signalling
// address is still present, and the string carries a bind error. A failed listing is handled like
// an empty one: live paths are marked gone.
std::variant<bool, std::string> Paths::refresh(net::Poller& poller, rtc::Session& rtc,
                                               std::optional<rtc::SocketAddr> signalling_ip,
                                               Instant now) {
    auto listed_result = lister_();
    std::vector<Iface> listed;
    if (listed_result) listed = std::move(listed_result).value();

    for (Path& path : paths_) {
        if (!path.is_live()) continue;
        const bool still_listed = std::any_of(listed.begin(), listed.end(), [&](const Iface& i) {
            return same_ip(i.addr, path.iface.addr) && i.name == path.iface.name;
        });
        if (still_listed) continue;
        path.gone = true;
        // The active path stays live so that the next tick moves the audio away
        // with the reason "network went away".
        if (active_ && path.id == *active_) continue;
        if (path.candidate) rtc.remove_local_candidate(path.local_addr);
        // Starts the two-second delay after which tick removes the path.
        path.retired_at = now;
    }

    for (const Iface& iface : listed) {
        const bool have = std::any_of(paths_.begin(), paths_.end(), [&](const Path& p) {
            // A path marked gone doesn't count, so a network that returns gets a fresh socket.
            return p.is_live() && !p.gone && p.iface == iface;
        });
        if (have) continue;
        if (auto err = bind_interface(iface, poller, now)) return *err;
    }

    // An unknown or loopback signalling address can't be lost with an interface, so it counts as
    // present.
    if (!signalling_ip || is_loopback(*signalling_ip)) return true;
    return std::any_of(listed.begin(), listed.end(),
                       [&](const Iface& i) { return same_ip(i.addr, *signalling_ip); });
}

// The descriptors leave the poller before clearing the list closes them.
void Paths::close(net::Poller& poller) {
    for (Path& path : paths_) poller.remove(path.socket.fd());
    paths_.clear();
}

// For example, if the old list is A, B and a path's index is 1, a new list B, C turns it into 0.
// The old list must stay in place until the paths are converted.
void Paths::set_remote_candidates(const rtc::SessionDescription& answer) {
    std::vector<rtc::SocketAddr> fresh = candidate_addrs(answer);
    // An answering index names an address of the old list: carry it over to the
    // same address in the new one, or forget it.
    for (Path& path : paths_) {
        if (!path.answering_remote) continue;
        const std::size_t old = *path.answering_remote;
        path.answering_remote.reset();
        if (old >= remotes_.size()) continue;
        const auto it = std::find(fresh.begin(), fresh.end(), remotes_[old]);
        if (it != fresh.end()) path.answering_remote = static_cast<std::size_t>(it - fresh.begin());
    }
    remotes_ = std::move(fresh);
}

// Returns an empty string when there is no active path or its entry has been removed.
std::string Paths::active_network() const {
    if (!active_) return {};
    const Path* path = find(*active_);
    return path ? network_name(path->iface.name) : std::string();
}

// The path then drops traffic in both directions while its probes are still recorded, so the usual
// loss checks in tick discover the failure.
void Paths::break_active() {
    if (!active_) return;
    if (Path* path = find_mut(*active_)) path->broken = true;
}

// Leaves out the same paths that send_probes doesn't probe, so a dead path can't keep the due time
// in the past.
std::optional<Instant> Paths::next_probe_due() const {
    std::optional<Instant> due;
    for (const Path& p : paths_) {
        if (!p.is_live() || p.gone) continue;
        if (!due || p.next_probe_at < *due) due = p.next_probe_at;
    }
    return due;
}

void Paths::send_probes(Instant now) {
    for (Path& path : paths_) {
        if (!path.is_live()) continue;
        while (path.probes.size() > kKeptProbes) path.probes.pop_front();
        // The first lost probe found from the newest end is the latest one. Its sending time is
        // stored because good_for needs it after the probe itself has left the window.
        for (auto it = path.probes.rbegin(); it != path.probes.rend(); ++it) {
            if (!is_lost(*it, now)) continue;
            if (!path.last_loss_at || *path.last_loss_at < it->sent_at)
                path.last_loss_at = it->sent_at;
            break;
        }
        if (now < path.next_probe_at || path.gone) continue;

        const bool is_active = active_ && *active_ == path.id;
        // The active path is probed at 100 ms to notice trouble early, an answering standby at 500
        // ms. A silent one gets a second between probes at first and 3 seconds once ten are
        // recorded.
        std::chrono::nanoseconds interval = 3s;
        if (is_active)
            interval = 100ms;
        else if (path.first_echo_at)
            interval = 500ms;
        else if (path.probes.size() < 10)
            interval = 1s;
        path.next_probe_at = now + interval;

        if (remotes_.empty()) continue;
        // The sequence number is shared by the paths and used here before it is raised. With three
        // remotes and no answer yet, 4 picks index 1 and 5 picks 2. With index 3 answering, 8
        // tries 8 % 3 = 2, 16 tries 1, and 9 stays on 3.
        std::size_t index = 0;
        if (remotes_.size() > 1 && (path.is_test || blocked_direct())) {
            index = remotes_.size() - 1;
        } else if (path.answering_remote) {
            const std::size_t i = *path.answering_remote;
            // Every eighth probe tries an earlier address, which may have become reachable.
            index = (i > 0 && probe_seq_ % 8 == 0) ? probe_seq_ % i : i;
        } else {
            index = probe_seq_ % remotes_.size();
        }
        const bool exploratory = !path.answering_remote || *path.answering_remote != index;

        // The number wraps from 65535 to 0; the cast brings the sum back to 16 bits.
        probe_seq_ = static_cast<std::uint16_t>(probe_seq_ + 1);
        if (!path.broken) {
            const auto datagram = proto::PathProbe{is_active, epoch_, probe_seq_}.encode();
            sockaddr_storage ss{};
            const socklen_t len = to_sockaddr(remotes_[index], ss);
            (void)::sendto(path.socket.fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&ss), len);
        }
        // A broken path's probes are recorded all the same: they go unanswered and count as lost.
        path.probes.push_back(Probe{now, probe_seq_, false, exploratory});
    }
}

// Hands the session a new local candidate in place of the current one. The old path is retired
// before the new address is added, and an error after that point is returned without restoring it.
std::variant<std::monostate, Paths::Moved, std::string> Paths::switch_to(std::uint32_t target,
                                                                         std::string_view reason,
                                                                         rtc::Session& rtc,
                                                                         Instant now) {
    for (Path& path : paths_) {
        if (!path.is_live() || !path.candidate) continue;
        rtc.remove_local_candidate(path.local_addr);
        path.retired_at = now;
    }
    Path* t = find_mut(target);
    if (t == nullptr) return std::string("no such path");
    auto candidate = rtc.add_local_candidate(t->local_addr);
    if (!candidate) return candidate.error().text;
    used_local_addrs_.insert(t->local_addr);
    t->candidate = candidate.value();
    // Makes a probe due at once. The epoch and active id must change before send_probes below, so
    // that this probe already carries the new values.
    t->next_probe_at = now;
    ++epoch_;
    active_ = t->id;
    std::string line =
        "audio moved to " + network_name(t->iface.name) + " (" + std::string(reason) + ")";
    send_probes(now);
    bad_since_.reset();
    return Moved{std::move(line)};
}

// Probing runs even before media is connected, so measures exist by the time switching is allowed.
// The result is Moved after a switch, an error text, or monostate when nothing changed.
std::variant<std::monostate, Paths::Moved, std::string> Paths::tick(rtc::Session& rtc,
                                                                    net::Poller& poller,
                                                                    bool media_connected,
                                                                    Instant now) {
    send_probes(now);
    if (!media_connected) return std::monostate{};

    std::variant<std::monostate, Moved, std::string> result;
    const Path* a = active_ ? find(*active_) : nullptr;
    if (a != nullptr) {
        // The best live path other than the active one that passes `fits`, by (rank, id).
        const auto best = [&](auto fits) -> const Path* {
            const Path* found = nullptr;
            for (const Path& p : paths_) {
                if (!p.is_live() || p.id == a->id || !p.is_healthy(now) || !fits(p)) continue;
                // The id breaks ties between equal ranks, so the lower id wins whatever the order
                // of the list.
                if (found == nullptr ||
                    std::pair(p.iface.rank, p.id) < std::pair(found->iface.rank, found->id))
                    found = &p;
            }
            return found;
        };

        bool bad = false;
        std::string_view reason;
        if (echo_seen_) {
            const bool quiet = a->is_quiet(now);
            bad = a->gone || !a->is_live() || quiet || a->lost_probes(now) >= kLossyProbes;
            reason = a->gone ? "network went away"
                     : quiet ? "path went quiet"
                             : "path losing packets";
        }
        const Path* target = nullptr;
        if (bad) {
            // When the active path is bad, a healthy path of a worse rank will do.
            target = best([](const Path&) { return true; });
        } else {
            // A working path is left only for a strictly better rank that has gone 5 seconds
            // without a loss. Audio on cellular (2) can return to Ethernet (0), but two networks
            // of equal rank don't swap back and forth.
            target = best([&](const Path& p) {
                return p.iface.rank < a->iface.rank && p.first_echo_at &&
                       p.good_for(now) >= kSwitchBackAfter;
            });
            reason = "better network is back";
        }

        if (target != nullptr) {
            result = switch_to(target->id, reason, rtc, now);
            if (std::holds_alternative<std::string>(result)) return result;
        } else if (bad) {
            // Keeps the time when trouble began while no healthy path exists; later ticks must not
            // overwrite it, as bad_for measures from it.
            if (!bad_since_) bad_since_ = now;
        } else {
            bad_since_.reset();
        }
    }

    // A fresh socket on the interface of each path retired by a switch, so that
    // network stays available as a standby.
    std::vector<Iface> rebind;
    // Interfaces are gathered first because bind_interface appends to paths_, which must not
    // happen during this loop. Checking `rebind` as well keeps two retired paths on one interface
    // from producing two sockets.
    for (const Path& p : paths_) {
        if (p.is_live() || p.gone) continue;
        const bool covered =
            std::any_of(paths_.begin(), paths_.end(),
                        [&](const Path& q) { return q.is_live() && q.iface == p.iface; }) ||
            std::find(rebind.begin(), rebind.end(), p.iface) != rebind.end();
        if (!covered) rebind.push_back(p.iface);
    }
    for (const Iface& iface : rebind)
        if (auto err = bind_interface(iface, poller, now)) return *err;

    // For 2 seconds after retirement the old socket is still read by input, so late packets aren't
    // lost. It must leave the poller before the erase closes its descriptor.
    std::erase_if(paths_, [&](const Path& p) {
        if (!p.retired_at || now - *p.retired_at <= kRemoveRetiredAfter) return false;
        poller.remove(p.socket.fd());
        return true;
    });
    return result;
}

// Empty while the active path works or a switch has just succeeded; otherwise the time spent
// without a healthy alternative.
std::optional<std::chrono::nanoseconds> Paths::bad_for(Instant now) const {
    if (!bad_since_) return std::nullopt;
    return now - *bad_since_;
}

}  // namespace engine::paths

/*
 * Runs the server on one thread around a single epoll loop: TCP connections carrying WebSocket or
 * plain HTTP, one UDP socket for media, and optionally test commands on stdin. Bytes read from a
 * connection become client messages for the room; the room's actions are then collected, turned
 * into frames, queued for each connection and flushed, while media offers go to the media hub.
 * `listen` must succeed before `run`, since it opens the sockets and makes the hub. Connections
 * are known by id, and `flush` or `drop` can destroy one, so callers look the id up again before
 * they touch it after such a call.
 */
#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "text/text.hpp"

namespace stand_in {
namespace {

// The handler does nothing but set this flag. A signal during `epoll_wait` ends the wait with
// EINTR; one that lands just before the wait is noticed within a second, because the wait is never
// longer than that.
volatile sig_atomic_t termination_requested = 0;

void on_termination(int) {
    termination_requested = 1;
}

// Reads `errno` as it stands, so it has to be called before another system call can change it.
std::string errno_text() {
    return text::errno_text(errno);
}

// Adds the flag to those the descriptor has already; false when either call fails.
bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Tags in the epoll data: the listening socket and stdin are told apart from connections.
constexpr std::uint64_t listen_tag = ~std::uint64_t{0};
constexpr std::uint64_t control_tag = ~std::uint64_t{0} - 1;
constexpr std::uint64_t media_tag = ~std::uint64_t{0} - 2;

// Datagrams read per wake-up, so that a flood of media cannot starve signalling;
// the level-triggered epoll brings the loop back for the rest.
constexpr int media_reads_per_wake = 256;

// The peer's IPv4 address in host order; nothing for another kind of peer.
std::optional<std::uint32_t> peer_address(int fd) {
    // The family is checked after the call because the kernel fills in whatever kind of address
    // the peer has. The call also fails for a peer that has already gone, and the accept loop then
    // closes the socket.
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
        return std::nullopt;
    return ntohl(peer.sin_addr.s_addr);
}

bool is_loopback(std::uint32_t address) { return (address >> 24) == 127; }

// `ip` is in network order, so its bytes lie in memory as the address is written and are copied
// unswapped. `port` is expected in host order.
rtc::SocketAddr to_socket_addr(const in_addr& ip, std::uint16_t port) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &ip, 4);
    return rtc::SocketAddr::v4(bytes, port);
}

// The machine's IPv4 interface addresses (loopback included) for a socket bound to every one.
std::vector<rtc::SocketAddr> interface_addresses(std::uint16_t port) {
    // Stays empty when the interfaces cannot be read, which `open_media` reports as an error.
    std::vector<rtc::SocketAddr> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null `ifa_addr`, so that is tested before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        const auto address =
            to_socket_addr(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, port);
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    freeifaddrs(list);
    return out;
}

// The whole text must be a number: "80x" stops early, "" and "-1" do not parse, and "70000" parses
// but is out of range. "0" is accepted and lets the kernel choose the port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// Gives the options, or the error text for the first argument that cannot be used.
std::variant<Options, std::string> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves `i` on to the value, so the loop does not read it again as an option. Whatever
        // comes next is taken, even if it starts with dashes: `--name --bind` sets the name to
        // "--bind".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--exit-with-parent") {
            o.exit_with_parent = true;
        } else if (arg == "--test-control") {
            o.test_control = true;
        } else if (arg == "--name" || arg == "--http-port" || arg == "--config" ||
                   arg == "--auth" || arg == "--relay-config" || arg == "--bind") {
            auto v = value();
            if (!v) return "missing value for " + std::string(arg);
            if (arg == "--name") {
                o.name = *v;
            } else if (arg == "--http-port") {
                auto port = parse_port(*v);
                if (!port) return "bad port " + *v;
                o.http_port = *port;
            } else if (arg == "--config") {
                o.config_path = *v;
            } else if (arg == "--auth") {
                o.auth_path = *v;
            } else if (arg == "--relay-config") {
                o.relay_config_path = *v;
            } else {
                o.bind_address = *v;
            }
        } else {
            return "unknown argument " + std::string(arg);
        }
    }
    return o;
}

// A read error is passed on as it came; a parse error gets the path put in front.
std::variant<Show, std::string> load_show(const std::string& path) {
    auto read = read_json_file(path);
    if (auto* error = std::get_if<std::string>(&read)) return *error;
    auto show = parse_show_json(std::get<nlohmann::json>(read));
    if (auto* error = std::get_if<std::string>(&show)) return path + ": " + *error;
    return show;
}

// The later members are built from `options_`, not from the parameter, which has been moved from
// by then. A failed `epoll_create1` is not reported here but by `listen`.
Server::Server(Options options, Show show)
    : options_(std::move(options)),
      room_(std::move(show)),
      http_api_(room_, options_.name, options_.http_port,
                {options_.config_path, options_.auth_path, options_.relay_config_path},
                Clock::now()) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    // Looked up at the time of asking, since connections come and go; an id that is no longer
    // there counts as not local. The lambda holds `this`, so the server must stay where it was
    // built.
    http_api_.set_local_check([this](ConnId id) {
        auto it = connections_.find(id);
        return it != connections_.end() && it->second.loopback;
    });
}

Server::~Server() {
    for (auto& [id, c] : connections_) close(c.fd);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (media_fd_ >= 0) close(media_fd_);
    if (epoll_fd_ >= 0) close(epoll_fd_);
}

// Returns the port in use or an error text. Sockets opened before a failure are left for the
// destructor to close.
std::variant<std::uint16_t, std::string> Server::listen() {
    if (epoll_fd_ < 0) return "epoll: " + errno_text();
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return "socket: " + errno_text();
    const int one = 1;
    // Lets a restarted server bind its port again while connections of the previous run are still
    // in TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.http_port);
    if (inet_pton(AF_INET, options_.bind_address.c_str(), &addr.sin_addr) != 1) {
        return "bad bind address " + options_.bind_address;
    }
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return "bind: " + errno_text();
    }
    if (::listen(listen_fd_, 64) != 0) return "listen: " + errno_text();
    // With port 0 the real number is known only after the bind, so it is read back before the HTTP
    // side and the media socket are given it.
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    http_api_.set_port(ntohs(addr.sin_port));
    if (auto error = open_media(ntohs(addr.sin_port))) return *error;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = listen_tag;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
    if (options_.test_control) {
        // `read_control` reads until nothing is left, so a blocking stdin would stop the whole
        // loop there.
        set_nonblocking(STDIN_FILENO);
        ev.data.u64 = control_tag;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, STDIN_FILENO, &ev);
    }
    return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

void Server::run() {
    // There is no hub until `listen` has succeeded, and the loop uses it without further checks.
    if (!media_) return;
    // Writing to a closed pipe, such as the stdout of a test that has ended, then gives an error
    // instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, on_termination);
    signal(SIGINT, on_termination);
    if (options_.exit_with_parent) {
        // The kernel sends this signal only for a parent that dies after the call. If the parent
        // went earlier, the process has already been handed to process 1, which the next line
        // looks for.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) return;
    }
    next_tick_ = Clock::now();
    std::array<epoll_event, 64> events{};
    while (running_ && !termination_requested) {
        const int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()),
                                 wait_timeout_ms());
        // An interrupted wait leaves `n` at -1: the event loop below is skipped, the timers still
        // run, and the loop condition then sees a termination request.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
            if (tag == listen_tag) {
                accept_connections();
            } else if (tag == control_tag) {
                read_control();
            } else if (tag == media_tag) {
                read_media();
            } else if (auto it = connections_.find(tag); it != connections_.end()) {
                const auto flags = events[static_cast<std::size_t>(i)].events;
                // Flushing can drop the connection, so it is looked up again before reading.
                // Hang-ups and errors go to the reader too, where `recv` reports them and the
                // connection is dropped.
                if (flags & EPOLLOUT) flush(it->second);
                if (connections_.count(tag) && (flags & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    on_readable(connections_.at(tag));
            }
        }
        // Once per wake-up: many stations leaving together cost one roster, not one each.
        apply_actions();
        const auto now = Clock::now();
        if (accept_retry_at_ && now >= *accept_retry_at_) {
            accept_retry_at_.reset();
            set_accepting(true);
        }
        // The hub's timer can leave messages and datagrams to send, so the actions are applied
        // again right after it.
        if (auto due = media_->next_timeout(); due && *due <= now) {
            media_->handle_timeout(now);
            apply_actions();
        }
        if (now >= next_tick_) {
            // Stalled connections go before the tick, so the room has already heard of them when
            // it looks at its own deadlines.
            drop_stalled_connections(now);
            room_.tick(now);
            apply_actions();
            // Counted from now and not from the missed deadline, so a long stall is followed by
            // one tick, not a burst.
            next_tick_ = now + std::chrono::seconds(1);
        }
    }
}

// The loop sleeps until the earliest of the next tick, the hub's timer and the retry of a paused
// accept.
int Server::wait_timeout_ms() const {
    auto wake = next_tick_;
    if (auto due = media_->next_timeout()) wake = std::min(wake, *due);
    if (accept_retry_at_) wake = std::min(wake, *accept_retry_at_);
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
    // A deadline already past gives a negative number, which epoll would take as waiting for ever
    // at -1; the clamp makes it 0.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
}

// Opens the UDP socket and makes the hub; returns an error text, or nothing on success.
std::optional<std::string> Server::open_media(std::uint16_t port) {
    media_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (media_fd_ < 0) return "media socket: " + errno_text();
    // Each datagram's local address: the ICE-lite answer goes out from the one a check reached.
    const int one = 1;
    if (setsockopt(media_fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) {
        return "media socket: " + errno_text();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // `listen` has already parsed this same address, so the result is not looked at again.
    inet_pton(AF_INET, options_.bind_address.c_str(), &addr.sin_addr);
    if (bind(media_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The TCP port's number is tried first; if UDP has it in use, the kernel picks another.
        // The candidates below carry the number read back, so peers learn the real one.
        addr.sin_port = 0;
        if (bind(media_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return "media bind: " + errno_text();
        }
    }
    socklen_t len = sizeof addr;
    getsockname(media_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    media_port_ = ntohs(addr.sin_port);
    std::vector<rtc::SocketAddr> candidates;
    if (addr.sin_addr.s_addr == htonl(INADDR_ANY)) {
        candidates = interface_addresses(media_port_);
    } else {
        candidates.push_back(to_socket_addr(addr.sin_addr, media_port_));
    }
    if (candidates.empty()) return "no IPv4 interface address for media";
    media_.emplace(room_, std::move(candidates));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = media_tag;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, media_fd_, &ev);
    return std::nullopt;
}

// Takes in what has arrived and hands it to the hub. Nothing is sent here: replies wait for
// `apply_actions` at the end of the wake-up.
void Server::read_media() {
    std::array<std::uint8_t, 2048> buf{};
    for (int i = 0; i < media_reads_per_wake; ++i) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(media_fd_, &msg, 0);
        // Usually the socket is simply empty; on another error too, the loop returns and epoll
        // wakes it again if there is more.
        if (n < 0) return;
        // Nothing legitimate is larger than a path's MTU; a cut datagram is junk.
        if ((msg.msg_flags & MSG_TRUNC) || from.sin_family != AF_INET) continue;
        std::optional<rtc::SocketAddr> destination;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                // The packet information holds an address but no port; the port is the one the
                // socket is bound to.
                destination = to_socket_addr(info.ipi_addr, media_port_);
            }
        }
        // Without packet information the first candidate stands in; `open_media` does not start
        // the hub with an empty list.
        if (!destination) destination = media_->host_candidates().front();
        // The span looks into `buf`, which the next round overwrites.
        media_->receive(to_socket_addr(from.sin_addr, ntohs(from.sin_port)), *destination,
                        std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)),
                        Clock::now());
    }
}

void Server::send_transmits() {
    for (auto& d : media_->take_transmits()) {
        // The socket is IPv4, so a datagram with another kind of address at either end is skipped.
        if (!d.destination.is_v4() || !d.source.is_v4()) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, d.destination.ip_bytes(), 4);
        to.sin_port = htons(d.destination.port());
        iovec iov{d.bytes.data(), d.bytes.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // From the local address the session chose, whatever the routing table prefers.
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // On sending, `ipi_spec_dst` sets the source address; the interface index stays 0, which
        // leaves the choice of interface to routing.
        std::memcpy(&info.ipi_spec_dst, d.source.ip_bytes(), 4);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        // A full send buffer loses the datagram, as a congested network would.
        sendmsg(media_fd_, &msg, MSG_DONTWAIT);
    }
}

void Server::set_accepting(bool on) {
    // Makes repeated calls cheap: `drop` asks for accepting to be on each time, mostly when it
    // already is.
    if (accepting_ == on) return;
    accepting_ = on;
    // The listening socket is level-triggered: left in the set while nothing can be
    // accepted, it would wake the loop for ever.
    epoll_event ev{};
    ev.events = on ? EPOLLIN : 0u;
    ev.data.u64 = listen_tag;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
}

void Server::drop_stalled_connections(Clock::time_point now) {
    // Collected first, because `drop` erases from the map being walked. No id gets in twice: one
    // test needs an upgraded connection, the other one that is not.
    std::vector<ConnId> stalled;
    for (const auto& [id, c] : connections_) {
        // Plain HTTP connections are never upgraded, so this limit also ends a request whose body
        // does not arrive or an answer that is not read.
        if (!c.upgraded && now - c.accepted_at > upgrade_limit) stalled.push_back(id);
        // Upgraded and never joined: a slot held for nothing.
        if (c.upgraded && !c.joined && now - c.upgraded_at > join_limit) stalled.push_back(id);
    }
    for (ConnId id : stalled) drop(id, false);
}

bool Server::admits(std::uint32_t peer, bool loopback) const {
    if (loopback) return true;  // bounded by max_connections alone
    // The last places are kept for this computer. With limits of, say, 100 and 10, a network peer
    // gets in at 89 open connections and is refused at 90. Local connections count towards that
    // number.
    if (connections_.size() >= max_connections - loopback_reserve) return false;
    const auto it = per_address_.find(peer);
    return it == per_address_.end() || it->second < max_per_address;
}

// Takes connections until the queue is empty or a limit is met.
void Server::accept_connections() {
    for (;;) {
        if (connections_.size() >= max_connections) {
            set_accepting(false);  // until a connection goes
            return;
        }
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory, the waiting connection stays in the queue and would
            // wake the loop at once again. Accepting stops until the retry time, and `drop` does
            // not switch it on earlier.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::cerr << "accept: " << errno_text() << "; pausing\n";
                set_accepting(false);
                accept_retry_at_ = Clock::now() + accept_pause;
            }
            return;
        }
        const std::optional<std::uint32_t> peer = peer_address(fd);
        const bool loopback = peer && is_loopback(*peer);
        if (!peer || !admits(*peer, loopback)) {
            close(fd);  // at once: a refused peer holds nothing
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Unlike descriptors, which the kernel reuses at once, ids count up, so a late event for a
        // closed connection cannot reach a new one.
        const ConnId id = next_conn_++;
        Connection& c = connections_[id];
        c.fd = fd;
        c.id = id;
        c.accepted_at = Clock::now();
        by_fd_[fd] = id;
        c.loopback = loopback;
        c.peer = *peer;
        // `drop` takes this back under the same condition; the two must stay in step or an address
        // would keep places it no longer uses.
        if (!loopback) ++per_address_[*peer];
        // Must come before the connection's first message, since the room treats a connection it
        // was not told of as local.
        room_.connected(id, {*peer, loopback});
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    }
}

void Server::on_readable(Connection& c) {
    // Copied because `c` is gone once the connection is dropped, and the id is then the one way to
    // find that out.
    const ConnId id = c.id;
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        // 0 means the peer closed its side. An interrupted read is no reason to drop: the loop is
        // left and epoll reports the remaining bytes again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(id, false);
            return;
        }
        if (n < 0) break;
        std::string_view bytes(buf, static_cast<std::size_t>(n));
        if (c.http) {
            if (serve_http(c, bytes) == HttpProgress::Answered) return;
            continue;
        }
        if (!c.upgraded) {
            const auto state = c.handshake.receive(bytes);
            if (state == ws::ServerHandshake::State::Pending) continue;
            if (state == ws::ServerHandshake::State::Failed ||
                c.handshake.request().target != "/ws") {
                // A failed handshake may be an ordinary HTTP request. Nothing is passed as further
                // bytes, because those that came with the head are still in the handshake and are
                // taken from there.
                if (const auto http = serve_http(c, {}); http != HttpProgress::NotHttp) {
                    if (http == HttpProgress::Answered) return;
                    continue;
                }
                // What gets here is not served as HTTP: a failed upgrade for /ws gets 400, and a
                // good upgrade whose target does not start with a slash gets 404.
                const bool bad = state == ws::ServerHandshake::State::Failed;
                queue(c, ws::ServerHandshake::refuse(bad ? 400 : 404,
                                                     bad ? "Bad Request" : "Not Found"));
                c.close_after_flush = true;
                flush(c);
                return;
            }
            queue(c, c.handshake.accept());
            c.upgraded = true;
            c.upgraded_at = Clock::now();
            c.codec = std::make_unique<ws::Codec>(ws::Role::Server);
            // A client may send frames straight behind its upgrade request. `bytes` then looks
            // into `rest`, so the codec must receive them inside this block, while `rest` lives.
            const std::string rest = c.handshake.take_leftover();
            if (rest.empty()) continue;
            bytes = rest;
            c.codec->receive(bytes);
        } else {
            c.codec->receive(bytes);
        }
        while (auto event = c.codec->poll_event()) {
            if (auto* text = std::get_if<ws::Text>(&*event)) {
                on_text(c, text->data);
                apply_actions();
                // Applying the actions can drop this very connection, and its codec with it, so
                // the event loop must not go on.
                if (!connections_.count(id)) return;
            } else if (std::holds_alternative<ws::Closed>(*event) ||
                       std::holds_alternative<ws::Failure>(*event)) {
                // Not dropped at once: the codec's own output, such as a close reply, is queued
                // and sent first.
                c.close_after_flush = true;
            }
        }
        queue_codec_output(c);
        flush(c);
        if (!connections_.count(id)) return;
    }
    // Sends the upgrade reply when no frame came with the request, since the loop goes on without
    // flushing in that case.
    flush(c);
}

void Server::on_text(Connection& c, const std::string& text) {
    auto msg = proto::ClientMsg::from_json(text);
    // An unreadable message is logged and skipped; the connection stays open.
    if (!msg) {
        std::cerr << "bad client message: " << msg.error().what() << "\n";
        return;
    }
    const auto now = Clock::now();
    // Set when a join is sent, not when it is granted, so someone waiting for a director is not
    // dropped by the join limit.
    if (msg->get_if<proto::ClientMsg::Join>()) c.joined = true;
    // Until the room has made the connection a station, nothing but a join gets through.
    if (!room_.station_of(c.id) && !msg->get_if<proto::ClientMsg::Join>()) return;
    room_.message(c.id, *msg, now);
}

void Server::apply_actions() {
    // The room's actions reach the media hub, whose answers and liveness reports
    // give the room more to do: go round until both are quiet.
    for (;;) {
        auto actions = room_.take_actions();
        for (auto& message : media_->take_messages()) actions.emplace_back(std::move(message));
        if (actions.empty()) break;
        apply(actions);
    }
    // Also sends what `read_media` and the hub's timer left behind, so both rely on this function
    // being called after them.
    send_transmits();
}

void Server::apply(std::vector<Action>& actions) {
    // A broadcast comes as one Send per station, one after the other: its frame is made once.
    const proto::ServerMsg* framed = nullptr;
    std::shared_ptr<const std::string> frame;
    for (auto& action : actions) {
        if (auto* send = std::get_if<Send>(&action)) {
            // Connections that are gone, not upgraded or already closing get nothing.
            auto it = connections_.find(send->conn);
            if (it == connections_.end() || !it->second.codec || it->second.codec->close_sent())
                continue;
            // Compared by content: a roster sent to three stations in a row is encoded for the
            // first and shared by the other two. The pointer into `actions` stays good because a
            // drop during a flush adds to the room's own list, not to this one.
            if (!framed || !(*framed == send->msg)) {
                framed = &send->msg;
                frame = frame_of(send->msg);
            }
            using Kind = OutputQueue::Kind;
            const Kind kind = send->msg.get_if<proto::ServerMsg::Roster>()     ? Kind::Roster
                              : send->msg.get_if<proto::ServerMsg::Requests>() ? Kind::Requests
                              : send->msg.get_if<proto::ServerMsg::Parties>()  ? Kind::Show
                                                                               : Kind::Once;
            // Behind whatever its codec has to say first (a pong, a close reply).
            queue_codec_output(it->second);
            it->second.out.push(frame, kind);
            flush(it->second);
        } else if (auto* close_it = std::get_if<Close>(&action)) {
            auto it = connections_.find(close_it->conn);
            if (it == connections_.end()) continue;
            if (it->second.codec) {
                it->second.codec->send_close();
                queue_codec_output(it->second);
            }
            // The flush closes the connection as soon as its queue is empty, which may be right
            // away.
            it->second.close_after_flush = true;
            flush(it->second);
        } else if (auto* offer = std::get_if<MediaOffer>(&action)) {
            media_->offer(*offer, Clock::now());
        } else if (auto* gone = std::get_if<StationGone>(&action)) {
            media_->drop(gone->station);
        }
    }
}

// A separate codec does nothing but encode. Frames from a server are not masked, so the same bytes
// fit each connection. They are copied out before being consumed, and must be consumed, or the
// next frame would start with this one.
std::shared_ptr<const std::string> Server::frame_of(const proto::ServerMsg& msg) {
    frames_.send_text(msg.to_json());
    const auto out = frames_.pending_output();
    auto frame =
        std::make_shared<const std::string>(reinterpret_cast<const char*>(out.data()), out.size());
    frames_.consume_output(out.size());
    return frame;
}

void Server::queue_codec_output(Connection& c) {
    if (!c.codec || !c.codec->has_output()) return;
    const auto out = c.codec->pending_output();
    queue(c, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    c.codec->consume_output(out.size());
}

// Only queues; nothing leaves until `flush`.
void Server::queue(Connection& c, std::string_view bytes) {
    c.out.push(bytes);
}

// Sends as much as the socket takes. It may drop the connection, after which `c` must not be used.
void Server::flush(Connection& c) {
    if (c.out.overflowed()) {
        // The room learns it left like any other; nobody else's messages waited for it.
        std::cerr << "connection " << c.id << " stopped reading; dropped\n";
        drop(c.id, false);
        return;
    }
    while (!c.out.empty()) {
        std::array<std::string_view, 64> pieces;
        const std::size_t count = c.out.next(pieces);
        std::array<iovec, 64> iov{};
        for (std::size_t i = 0; i < count; ++i)
            iov[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = count;
        // `sendmsg` rather than `writev`, for the flag that keeps a broken connection from raising
        // SIGPIPE.
        const ssize_t n = sendmsg(c.fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            drop(c.id, false);
            return;
        }
        // The kernel may take less than was offered, say 120 of 150 bytes; the next round asks the
        // queue for what remains.
        c.out.written(static_cast<std::size_t>(n));
    }
    epoll_event ev{};
    // Writability is watched only while something is waiting: a socket with room to spare would
    // otherwise wake the level-triggered loop constantly.
    ev.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
    ev.data.u64 = c.id;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
    if (c.out.empty() && c.close_after_flush) drop(c.id, true);
}

// Ends a connection; an id that is already gone is ignored. The entry is erased before the room
// hears of it, so messages still meant for it find no connection. Its place is free again, so
// accepting resumes unless it is paused for lack of descriptors.
void Server::drop(ConnId id, bool) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    close(it->second.fd);
    by_fd_.erase(it->second.fd);
    if (!it->second.loopback) {
        // The entry goes when its count reaches zero, so the map holds just the addresses
        // connected now.
        if (auto count = per_address_.find(it->second.peer);
            count != per_address_.end() && --count->second == 0)
            per_address_.erase(count);
    }
    connections_.erase(it);
    room_.closed(id, Clock::now());
    // The loop applies the room's actions once it has handled every event of this wake-up.
    if (!accept_retry_at_) set_accepting(true);
}

void Server::read_control() {
    char buf[1024];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0) {
                // The controlling test went away: stop reading the closed pipe.
                epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
            }
            return;
        }
        control_buffer_.append(buf, static_cast<std::size_t>(n));
        // A read may end in the middle of a line: after "quit\nho" the first command runs and "ho"
        // waits in the buffer for the rest.
        for (auto nl = control_buffer_.find('\n'); nl != std::string::npos;
             nl = control_buffer_.find('\n')) {
            const std::string line = control_buffer_.substr(0, nl);
            control_buffer_.erase(0, nl + 1);
            on_control_line(line);
        }
    }
}

// Runs one test command. Each line is answered with "ok", even one it does not know, and flushed,
// so a test can wait for the reply.
void Server::on_control_line(const std::string& line) {
    std::istringstream words(line);
    std::string a, b;
    words >> a >> b;
    if (a == "pongs") {
        room_.hooks.answer_pings = b != "off";
    } else if (a == "hold") {
        room_.hooks.hold_next_join = true;
    } else if (a == "deny") {
        // deny <sign_in|declined|no_answer|removed|-> <message...>
        std::optional<proto::DenyReason> reason;
        // The position in this list is cast to the enum, so the order must match that of
        // `DenyReason`. In `deny declined Not tonight`, "declined" is at 1 and the message is "Not
        // tonight"; "-" matches none and leaves the reason absent.
        const std::string_view names[] = {"sign_in", "declined", "no_answer", "removed"};
        for (std::size_t i = 0; i < 4; ++i) {
            if (b == names[i]) reason = static_cast<proto::DenyReason>(i);
        }
        std::string message;
        std::getline(words >> std::ws, message);
        room_.hooks.deny_next_join = {{message, reason}};
    } else if (a == "drop") {
        // drop <station>: the signalling connection breaks without a close frame.
        proto::StationId station = 0;
        // Text that is not a number leaves 0, which belongs to no station, as the room numbers
        // them from 1.
        std::from_chars(b.data(), b.data() + b.size(), station);
        if (auto conn = room_.conn_of(station)) drop(*conn, false);
    } else if (a == "answer" && b == "twice") {
        media_->answer_twice = true;
    } else if (a == "media" && b == "off") {
        // media off <station>: its session ends, so its checks and audio go unanswered.
        std::string id;
        words >> id;
        proto::StationId station = 0;
        std::from_chars(id.data(), id.data() + id.size(), station);
        media_->drop(station);
        apply_actions();
    } else if ((a == "stop" || a == "start") && b == "echo") {
        media_->echo_probes = a == "start";
    } else if (a == "quit") {
        running_ = false;
    }
    std::cout << "ok " << line << std::endl;
}

// The first call builds the request from the handshake's head; later ones add body bytes. After
// `Answered` the connection may already be gone, so the caller returns without touching it.
Server::HttpProgress Server::serve_http(Connection& c, std::string_view more) {
    // Bytes after an answered request are not read as another one.
    if (c.http && c.close_after_flush) return HttpProgress::Waiting;
    std::optional<HttpResponse> framing_refused;
    if (!c.http) {
        const ws::UpgradeRequest& head = c.handshake.request();
        if (head.method.empty() || head.target == "/ws" || !head.target.starts_with('/'))
            return HttpProgress::NotHttp;
        c.http.emplace();
        c.http->method = head.method;
        c.http->target = head.target;
        c.http->headers = head.headers;
        c.http->loopback = c.loopback;
        c.http->body = c.handshake.take_leftover();
        auto length = request_body_length(head.headers);
        // Kept for later instead of being sent at once, because a peer from the network gets the
        // HTTP interface's own refusal first.
        if (auto* refused = std::get_if<HttpResponse>(&length)) {
            framing_refused = std::move(*refused);
        } else {
            c.http_length = std::get<std::size_t>(length);
        }
    } else {
        c.http->body.append(more);
    }
    HttpResponse response;
    if (!c.http->loopback) {
        response = http_api_.handle(*c.http, Clock::now());  // refused without reading further
    } else if (framing_refused) {
        response = std::move(*framing_refused);
    } else if (c.http->body.size() < c.http_length) {
        // With a length of 10 and 6 bytes here, the reader keeps going and calls again with more.
        return HttpProgress::Waiting;
    } else {
        // Cuts off bytes beyond the stated length: of 12 received for a length of 10, the last 2
        // are dropped.
        c.http->body.resize(c.http_length);
        response = http_api_.handle(*c.http, Clock::now());
        // The request may have changed the room, so stations are sent the results before the
        // answer is queued.
        apply_actions();
    }
    queue(c, response.bytes());
    // One request per connection: the flush closes it once the answer is out.
    c.close_after_flush = true;
    flush(c);
    return HttpProgress::Answered;
}

}  // namespace stand_in

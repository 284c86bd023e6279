#include "signaling.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/host_port.hpp"
#include "text/text.hpp"

namespace engine::net {
namespace {

using text::trim;
using SteadyClock = std::chrono::steady_clock;

// Resolves "host:port" and takes the first IPv4 address of the answer.
OrError<PeerAddress> resolve_v4(const std::string& address) {
    const auto split = base::split_host_port(address);
    // An IPv6 address needs its brackets here: without them its last group would be
    // taken for the port.
    if (!split || !split->port ||
        (!split->bracketed && split->host.find(':') != std::string_view::npos)) {
        return "can't resolve " + address + ": invalid socket address";
    }
    // getaddrinfo is given no service below, so the port parsed here is copied into the result by
    // hand.
    const auto port = base::parse_port(*split->port, base::ZeroPort::Allowed);
    if (!port) return "can't resolve " + address + ": invalid port value";
    const std::string host(split->host);
    addrinfo hints{};
    // Both families are asked for and the IPv6 answers skipped in the loop, so a host with only
    // IPv6 addresses ends in the "no IPv4 address" text.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) return "can't resolve " + address + ": " + gai_strerror(rc);
    std::optional<PeerAddress> v4;
    for (addrinfo* a = found; a && !v4; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        PeerAddress peer;
        std::memcpy(peer.ip.data(), &sin->sin_addr, 4);
        peer.port = *port;
        v4 = peer;
    }
    // v4 holds a copy, so the list can go before either return.
    freeaddrinfo(found);
    if (!v4) return "no IPv4 address for " + address;
    return *v4;
}

// A TCP connection with a time limit; the socket is blocking afterwards.
OrError<int> connect_tcp(const PeerAddress& peer, std::chrono::milliseconds limit,
                         const ws::CancelFlag& cancel) {
    // Non-blocking, so that connect returns at once and the wait for it can be timed and
    // cancelled. Close-on-exec keeps the socket out of programs started later.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return "can't reach " + peer.to_string() + ": " + std::strerror(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(peer.port);
    std::memcpy(&addr.sin_addr, peer.ip.data(), 4);
    // Takes the error as an argument because close may overwrite errno before the text is built.
    auto fail = [&](int err) -> OrError<int> {
        close(fd);
        return "can't reach " + peer.to_string() + ": " + std::strerror(err);
    };
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; a connection made at once
        // skips the whole wait.
        if (errno != EINPROGRESS) return fail(errno);
        // Also ends as soon as nobody waits for this attempt any more.
        const ws::Wait w = ws::wait_ready(fd, POLLOUT, SteadyClock::now() + limit, cancel);
        if (w == ws::Wait::Cancelled) {
            close(fd);
            return "can't reach " + peer.to_string() + ": cancelled";
        }
        if (w == ws::Wait::TimedOut) return fail(ETIMEDOUT);
        // A writable socket only says that the attempt is over. SO_ERROR tells how it ended, for
        // instance with ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return fail(err);
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Turns off Nagle's algorithm, so a small message is not held back until earlier data is
// acknowledged.
void set_nodelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a failure is harmless
}

// A header value may not carry control characters (tab aside).
bool usable_in_header(std::string_view value) {
    for (char c : value) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character; hence the cast.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != 0x09) || b == 0x7F) return false;
    }
    return true;
}

}  // namespace

// With status 101 the peer did agree to switch protocols, so the number would not explain the
// failure. The text is used then, as it is when no status came at all.
std::string handshake_error_text(const ws::Client::HandshakeError& e) {
    // The reason phrase is the peer's own text; a relay may echo the token there.
    if (e.status && *e.status != 101)
        return "websocket handshake: HTTP error " + std::to_string(*e.status);
    return "websocket handshake: " + e.text;
}

std::string PeerAddress::to_string() const {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]) + ":" + std::to_string(port);
}

std::string redact_relay(std::string_view relay) {
    std::string out(relay.substr(0, relay.find_first_of("?#")));
    const auto scheme = out.find("://");
    const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const auto path = out.find('/', authority);
    const auto at = out.rfind('@', path == std::string::npos ? out.size() : path);
    if (at != std::string::npos && at >= authority) out.erase(authority, at + 1 - authority);
    return out;
}

OrError<DirectConnection> connect_direct(std::string_view server, const Limits& limits,
                                         const ws::CancelFlag& cancel) {
    // Stays as it is when the list holds nothing but commas and blanks. Otherwise the error of the
    // last entry tried replaces those before it.
    std::string error = "no server address";
    // Entries are tried strictly in order, each with its own connect limit. "a, b:9000" tries
    // a:7700 and then b:9000.
    while (true) {
        const auto comma = server.find(',');
        const std::string_view piece = trim(server.substr(0, comma));
        if (!piece.empty()) {
            std::string address(piece);
            if (address.find(':') == std::string::npos) {
                address += ":" + std::to_string(default_server_port);
            }
            auto peer = resolve_v4(address);
            if (auto* e = std::get_if<std::string>(&peer)) {
                error = *e;
            } else {
                auto fd = connect_tcp(std::get<PeerAddress>(peer), limits.direct_connect, cancel);
                if (auto* e2 = std::get_if<std::string>(&fd)) {
                    error = *e2;
                } else {
                    // The descriptor is a plain int from here on: the caller has to close it or
                    // hand it to a stream.
                    return DirectConnection{std::get<PeerAddress>(peer), std::get<int>(fd)};
                }
            }
        }
        if (comma == std::string_view::npos) break;
        server.remove_prefix(comma + 1);
    }
    return error;
}

OrError<Signaling> connect_relay(std::string_view relay, const std::optional<std::string>& token,
                                 const Limits& limits, std::optional<std::string> extra_ca_pem,
                                 const ws::CancelFlag& cancel) {
    // The texts below quote this form, because the raw address may hold a password or a token.
    const std::string shown = redact_relay(relay);
    const bool secure = relay.starts_with("wss://");
    const bool plain = relay.starts_with("ws://");
    auto parsed = ws::Url::parse(relay);
    if ((secure || plain) && std::holds_alternative<std::string>(parsed)) {
        return "bad relay address " + shown + ": " + std::get<std::string>(parsed);
    }
    std::vector<ws::Header> headers;
    if (token) {
        const std::string value = "Bearer " + *token;
        // A line break in the token would end the header early and let the rest pass as further
        // headers. It is refused before anything is resolved or connected, and the error does not
        // quote it.
        if (!usable_in_header(value)) return std::string("bad join token");
        headers.emplace_back("Authorization", value);
    }
    // A ws or wss address that failed to parse has returned above and other schemes return here,
    // so the std::get that follows finds a Url.
    if (!secure && !plain) return "bad relay address " + shown;
    const ws::Url& url = std::get<ws::Url>(parsed);
    // The token is a credential: it travels encrypted, or stays on this machine.
    // Host and port as parsed: user-info and query never reach the resolver or
    // an error text, and the port defaults by scheme.
    const std::string authority =
        (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" +
        std::to_string(url.port);
    auto peer = resolve_v4(authority);
    if (auto* e = std::get_if<std::string>(&peer)) return *e;
    const PeerAddress address = std::get<PeerAddress>(peer);
    if (token && plain && !address.is_loopback()) {
        return "bad relay address " + shown + ": the sign-in token needs wss://";
    }
    auto fd = connect_tcp(address, limits.relay_connect, cancel);
    if (auto* e = std::get_if<std::string>(&fd)) return *e;
    set_nodelay(std::get<int>(fd));
    // One deadline for the TLS handshake and the upgrade together: with the default 10 s, a TLS
    // handshake of 4 s leaves 6 s for the upgrade.
    const auto deadline = SteadyClock::now() + limits.relay_handshake;
    std::unique_ptr<ws::Stream> stream;
    if (secure) {
        auto tls = ws::tls_stream(
            std::get<int>(fd), ws::TlsOptions{url.host, std::move(extra_ca_pem)}, deadline, cancel);
        if (auto* e = std::get_if<std::string>(&tls)) return "websocket handshake: " + *e;
        stream = std::get<std::unique_ptr<ws::Stream>>(std::move(tls));
    } else {
        stream = ws::plain_stream(std::get<int>(fd));
    }
    auto opened = ws::Client::open(std::move(stream), url, std::move(headers), deadline, cancel);
    if (auto* e = std::get_if<ws::Client::HandshakeError>(&opened)) {
        // Must come before the general text, which would show only "HTTP error 401".
        if (e->status == 401) return std::string("the relay wants a sign-in for this Talvane");
        return handshake_error_text(*e);
    }
    return Signaling{address, true, std::get<ws::Client>(std::move(opened))};
}

// An empty result means success; a value is the error text.
std::optional<std::string> send_msg(ws::Client& ws, const proto::ClientMsg& msg) {
    if (auto error = ws.send_text(msg.to_json())) return "signaling send: " + *error;
    return std::nullopt;
}

namespace {

// The attempts report here; the channel is closed once every started attempt
// has reported, and results that arrive after the receiver left are dropped.
struct AttemptChannel {
    // `relay` tells open_ws which attempt is speaking, so that it can label the relay's error and
    // put it last.
    struct Result {
        bool relay;
        OrError<Signaling> outcome;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Result> results;
    // Attempts that have not reported yet. Like results and receiver_gone, it is guarded by mutex.
    int pending = 0;
    bool receiver_gone = false;

    void deliver(Result r) {
        // The count and the result change under one lock. Otherwise the receiver could see pending
        // at 0 with no result and give up while the last one was on its way.
        std::unique_lock lock(mutex);
        --pending;
        if (!receiver_gone) results.push_back(std::move(r));
        lock.unlock();
        ready.notify_all();
        // A result nobody takes is dropped here, outside the lock: its socket closes.
    }
};

// The server list is walked only as far as a TCP connection: if the upgrade on it fails, the
// attempt ends and later entries are not tried.
OrError<Signaling> direct_attempt(const std::string& server, const Limits& limits,
                                  const ws::CancelFlag& cancel,
                                  const std::function<bool()>& may_join) {
    auto connected = connect_direct(server, limits, cancel);
    if (auto* e = std::get_if<std::string>(&connected)) return *e;
    const auto [peer, fd] = std::get<DirectConnection>(connected);
    // The gate may have closed while connecting: not even the upgrade goes out then.
    if (may_join && !may_join()) {
        // No stream owns the descriptor yet, so it is closed by hand.
        close(fd);
        return std::string(held_text);
    }
    set_nodelay(fd);
    // Names the address that was reached, not the host as written in the server list.
    const auto url = std::get<ws::Url>(ws::Url::parse("ws://" + peer.to_string() + "/ws"));
    auto opened = ws::Client::open(ws::plain_stream(fd), url, {},
                                   SteadyClock::now() + limits.direct_handshake, cancel);
    if (auto* e = std::get_if<ws::Client::HandshakeError>(&opened)) {
        return handshake_error_text(*e);
    }
    return Signaling{peer, false, std::get<ws::Client>(std::move(opened))};
}

}  // namespace

OrError<Signaling> open_ws(const OpenParams& params, std::optional<std::string> resume,
                           bool keep_media, const std::function<bool()>& cancelled) {
    // Declared before the cancel flag's guard, so that a local owner joins the attempts
    // only after they were told to end.
    const std::shared_ptr<OwnedThreads> threads =
        params.threads ? params.threads : std::make_shared<OwnedThreads>();
    // Each thread holds its own reference to the channel and the flag, since with params.threads
    // set the attempts can outlive this call and its locals.
    auto channel = std::make_shared<AttemptChannel>();
    // However this returns, the attempts still running learn that nobody
    // waits for them and end within a few tens of milliseconds.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    struct CancelOnReturn {
        std::shared_ptr<std::atomic<bool>> flag;
        ~CancelOnReturn() { flag->store(true); }
    } cancel_on_return{cancel};
    if (params.may_join && !params.may_join()) return std::string(held_text);
    const bool direct = !params.block_direct && !trim(params.server).empty();
    const bool relay = params.relay.has_value();
    // Counted before any attempt starts, so that none can finish the count early.
    channel->pending = (direct ? 1 : 0) + (relay ? 1 : 0);
    if (channel->pending == 0) return std::string("no server address");
    if (direct) {
        // Everything is captured by value, for the same reason: params is the caller's and may be
        // gone while the thread still runs.
        threads->spawn([channel, cancel, server = params.server, limits = params.limits,
                        may_join = params.may_join] {
            channel->deliver({false, direct_attempt(server, limits, cancel, may_join)});
        });
    }
    if (relay) {
        const auto token = params.token ? params.token() : std::nullopt;
        const auto delay = direct ? params.limits.relay_delay : std::chrono::milliseconds(0);
        threads->spawn([channel, cancel, relay_address = *params.relay, token, delay,
                        limits = params.limits, ca = params.extra_ca_pem] {
            const auto start_at = SteadyClock::now() + delay;
            // Sleeps in slices of at most 10 ms so that a raised flag is noticed soon.
            // connect_relay still runs after that, with the flag up, so this attempt reports like
            // the other and pending reaches 0.
            while (SteadyClock::now() < start_at && !cancel->load()) {
                std::this_thread::sleep_for(std::min<SteadyClock::duration>(
                    std::chrono::milliseconds(10), start_at - SteadyClock::now()));
            }
            channel->deliver({true, connect_relay(relay_address, token, limits, ca, cancel)});
        });
    }

    // The relay's failure is reported last, whichever attempt gave up first.
    std::string errors;
    std::string relay_error;
    std::unique_lock lock(channel->mutex);
    for (;;) {
        const auto ready = [&] { return !channel->results.empty() || channel->pending == 0; };
        // The lock is released while waiting, and the 50 ms limit is what gets `cancelled` asked
        // when no attempt reports. `cancelled` runs with the lock held, so attempts can't deliver
        // until it returns.
        while (!channel->ready.wait_for(lock, std::chrono::milliseconds(50), ready)) {
            if (cancelled && cancelled()) {
                // Set under the lock together with the clearing: a result is either cleared here
                // or refused by deliver, never left in the queue.
                channel->receiver_gone = true;
                channel->results.clear();
                return std::string(cancelled_text);
            }
        }
        // The wait ended without a result, so pending is 0: each attempt has failed.
        if (channel->results.empty()) break;
        auto result = std::move(channel->results.front());
        channel->results.pop_front();
        // One failure does not end the race; the loop goes back to wait for the other attempt.
        if (auto* e = std::get_if<std::string>(&result.outcome)) {
            if (result.relay) {
                relay_error = "relay: " + *e;
            } else {
                if (!errors.empty()) errors += "; ";
                errors += *e;
            }
            continue;
        }
        channel->receiver_gone = true;
        channel->results.clear();
        // Sending must not hold the lock, or the losing attempt would be stuck in deliver
        // meanwhile.
        lock.unlock();
        // The join names the station and carries its tokens: none of it goes out once the
        // attempt is called off.
        if (cancelled && cancelled()) return std::string(cancelled_text);
        if (params.may_join && !params.may_join()) return std::string(held_text);
        Signaling signaling = std::get<Signaling>(std::move(result.outcome));
        proto::ClientMsg::Join join;
        join.version = 2;
        join.name = params.name;
        join.role = params.role;
        // Read a second time: the relay attempt was given the token as it stood before its delay,
        // and it may have changed since.
        join.token = params.token ? params.token() : std::nullopt;
        join.guest_id = params.guest_id;
        join.feed = params.feed;
        // Moving inside the loop is fine, because every path from here returns.
        join.resume = std::move(resume);
        join.keep_media = keep_media;
        // There is no falling back at this point: the other attempt's result is already being
        // dropped.
        if (auto error = send_msg(signaling.ws, join)) return *error;
        return signaling;
    }
    channel->receiver_gone = true;
    // With both failed the text reads "<direct error>; relay: <relay error>"; with only one, the
    // separator is left out.
    if (!relay_error.empty()) errors += (errors.empty() ? "" : "; ") + relay_error;
    return errors;
}

}  // namespace engine::net

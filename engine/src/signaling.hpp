#pragma once

// Opening the signalling WebSocket to the media server: directly over TCP,
// through the relay over TLS, or both raced against each other; then the join.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/owned_threads.hpp"
#include "proto/client_msg.hpp"
#include "ws/client.hpp"

namespace engine::net {

// An IPv4 socket address, as the station reaches servers.
struct PeerAddress {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;

    // "a.b.c.d:port"
    std::string to_string() const;
    bool is_loopback() const { return ip[0] == 127; }
    bool operator==(const PeerAddress&) const = default;
};

// A joined signalling connection.
struct Signaling {
    PeerAddress peer;
    bool through_relay = false;
    ws::Client ws;
};

template <class T>
using OrError = std::variant<T, std::string>;

// Time limits of the steps that may hang on a peer that accepts TCP and
// never answers. The TCP limits are the protocol's; the handshake limits keep
// disconnect and release from waiting on such a peer for ever.
struct Limits {
    std::chrono::milliseconds direct_connect{2000};
    std::chrono::milliseconds relay_connect{5000};
    std::chrono::milliseconds direct_handshake{5000};
    std::chrono::milliseconds relay_handshake{10000};
    std::chrono::milliseconds relay_delay{500};  // head start of a direct attempt
};

// The default server port, and the relay's by scheme.
inline constexpr std::uint16_t default_server_port = 7700;

// Connects to the first usable entry of a comma-separated server list.
struct DirectConnection {
    PeerAddress peer;
    int fd;
};
OrError<DirectConnection> connect_direct(std::string_view server, const Limits& limits = {},
                                         const ws::CancelFlag& cancel = nullptr);

// Connects and upgrades to the relay, with the token as a bearer header.
OrError<Signaling> connect_relay(std::string_view relay, const std::optional<std::string>& token,
                                 const Limits& limits = {},
                                 std::optional<std::string> extra_ca_pem = std::nullopt,
                                 const ws::CancelFlag& cancel = nullptr);

// The relay address as it may appear in logs and error texts: without
// user-info and query.
std::string redact_relay(std::string_view relay);

struct OpenParams {
    std::string server;
    std::optional<std::string> relay;
    bool block_direct = false;
    std::string name;
    std::string role;
    std::optional<std::string> guest_id;
    bool feed = false;
    // Reads the station's token at the moment it is needed.
    std::function<std::optional<std::string>()> token;
    Limits limits;
    std::optional<std::string> extra_ca_pem;  // tests only
    // Owns the attempt threads, which outlive open_ws once it has its answer. Without
    // one, open_ws waits for its cancelled attempts before it returns.
    std::shared_ptr<OwnedThreads> threads;
    // Asked before connecting, before the upgrade and before the join; when it answers false
    // nothing more goes out and open_ws ends with `held_text`. None means always.
    std::function<bool()> may_join;
};

// Races a direct and a relay attempt, sends the join on the first that
// connects and returns it; otherwise the attempts' errors joined by "; ".
// `cancelled` is asked a few times a second while the attempts run; when it
// answers true the wait ends with `cancelled_text` and the attempts' late
// results are dropped, so that stopping a station never waits for a peer.
inline constexpr std::string_view cancelled_text = "stopped";
inline constexpr std::string_view held_text = "join held";
OrError<Signaling> open_ws(const OpenParams& params, std::optional<std::string> resume,
                           bool keep_media, const std::function<bool()>& cancelled = {});

// The text of a failed upgrade: the HTTP status alone when the peer answered with one.
std::string handshake_error_text(const ws::Client::HandshakeError& e);

// Sends one client message as a text frame; would-block leaves it queued.
std::optional<std::string> send_msg(ws::Client& ws, const proto::ClientMsg& msg);

}  // namespace engine::net

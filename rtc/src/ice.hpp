#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "rtc/address.hpp"
#include "stun.hpp"

namespace rtc::ice {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Credentials {
    std::string ufrag;
    std::string pwd;
    static Credentials random();
};

enum class State { New, Checking, Connected, Disconnected, Failed };

struct Datagram {
    SocketAddr source;
    SocketAddr destination;
    std::vector<std::uint8_t> bytes;
};

struct Config {
    // A lite agent only answers checks and follows the peer's nomination (RFC 8445 2.5).
    bool lite = false;
    std::chrono::milliseconds max_retransmit_interval = 1000ms;
    // Consent freshness (RFC 7675) on the selected pair, more often than the RFC's 5 s so
    // that a dead path shows within a few seconds.
    std::chrono::milliseconds consent_interval = 1000ms;
    std::chrono::milliseconds consent_timeout = 2500ms;
};

struct Pair {
    SocketAddr local;
    SocketAddr remote;
    std::uint64_t priority = 0;
    enum class Check { Waiting, InProgress, Succeeded, Failed } check = Check::Waiting;
    bool nominated = false;
    bool nominating = false;
    bool triggered = false;
    int attempts = 0;
    std::chrono::milliseconds rto{0};
    Clock::time_point retransmit_at{};
    stun::TransactionId transaction{};
    std::uint32_t local_generation = 0;
};

// An ICE agent for one component over UDP host candidates: a controlling full agent with
// regular nomination, or a controlled lite agent. It keeps no sockets and no clock.
class Agent {
  public:
    Agent(Config config, Credentials local);

    const Credentials& local_credentials() const { return local_; }
    void set_remote_credentials(Credentials remote);
    // Host candidate priority for a local address (RFC 8445 5.1.2).
    static std::uint32_t host_priority(std::uint16_t local_preference = 65535);

    void add_local_candidate(const SocketAddr& address);
    // The candidate stops sending; what still arrives on it is answered and accepted.
    bool remove_local_candidate(const SocketAddr& address);
    void add_remote_candidate(const SocketAddr& address, std::uint32_t priority);

    // A datagram that looks like STUN. Returns false when it was dropped (malformed,
    // failed integrity, unknown transaction).
    bool handle_stun(const SocketAddr& source, const SocketAddr& destination,
                     std::span<const std::uint8_t> bytes, Clock::time_point now);
    void handle_timeout(Clock::time_point now);
    std::optional<Clock::time_point> next_timeout() const;
    std::vector<Datagram> take_transmits() { return std::exchange(out_, {}); }

    State state() const { return state_; }
    // State changes since the last call, in order.
    std::vector<State> take_state_changes() { return std::exchange(changes_, {}); }
    // (local, remote) of the pair media is sent on.
    const std::optional<std::pair<SocketAddr, SocketAddr>>& selected() const { return selected_; }
    // True once the peer has proven itself on this 5-tuple with its credentials.
    bool is_authenticated(const SocketAddr& local, const SocketAddr& remote) const;
    const std::vector<Pair>& pairs() const { return pairs_; }

  private:
    struct Local {
        SocketAddr address;
        std::uint32_t generation;
        bool removed = false;
    };
    struct Remote {
        SocketAddr address;
        std::uint32_t priority;
    };
    struct Transaction {
        SocketAddr local, remote;
        bool use_candidate;
        bool consent;
        Clock::time_point sent;
    };

    void form_pairs();
    void set_state(State s);
    void send_check(Pair& p, Clock::time_point now, bool consent);
    void answer(const stun::Message& request, const SocketAddr& source,
                const SocketAddr& destination);
    void select(const SocketAddr& local, const SocketAddr& remote, Clock::time_point now);
    const Local* find_local(const SocketAddr& a) const;
    Pair* find_pair(const SocketAddr& local, const SocketAddr& remote);

    Config config_;
    Credentials local_;
    std::optional<Credentials> remote_;
    std::uint64_t tie_breaker_;
    std::vector<Local> locals_;
    std::vector<Remote> remotes_;
    std::vector<Pair> pairs_;
    std::map<stun::TransactionId, Transaction> transactions_;
    std::set<std::pair<SocketAddr, SocketAddr>> authenticated_;
    std::optional<std::pair<SocketAddr, SocketAddr>> selected_;
    std::uint32_t selected_generation_ = 0;
    std::uint32_t next_generation_ = 1;
    State state_ = State::New;
    std::vector<State> changes_;
    std::vector<Datagram> out_;
    std::optional<Clock::time_point> next_pace_;
    std::optional<Clock::time_point> next_consent_;
    Clock::time_point last_alive_{};
};

}  // namespace rtc::ice

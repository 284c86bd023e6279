#include "ice.hpp"

#include <algorithm>

#include "entropy/entropy.hpp"

namespace rtc::ice {
namespace {

constexpr std::chrono::milliseconds kPace{20};
constexpr std::chrono::milliseconds kInitialRto{200};
constexpr int kMaxAttempts = 8;
constexpr std::chrono::seconds kTransactionLifetime{10};

// ICE characters (RFC 8445, ice-char).
constexpr std::string_view kIceChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";

std::uint64_t pair_priority(std::uint32_t controlling, std::uint32_t controlled) {
    std::uint64_t g = controlling, d = controlled;
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

}  // namespace

Credentials Credentials::random() {
    return {entropy::unpredictable_text(8, kIceChars), entropy::unpredictable_text(24, kIceChars)};
}

std::uint32_t Agent::host_priority(std::uint16_t local_preference) {
    return (126u << 24) | (std::uint32_t{local_preference} << 8) | 255u;
}

Agent::Agent(Config config, Credentials local)
    : config_(config),
      local_(std::move(local)),
      tie_breaker_(entropy::unpredictable<std::uint64_t>()) {}

void Agent::set_remote_credentials(Credentials remote) {
    remote_ = std::move(remote);
    form_pairs();
}

void Agent::set_state(State s) {
    if (s == state_) return;
    state_ = s;
    changes_.push_back(s);
}

const Agent::Local* Agent::find_local(const SocketAddr& a) const {
    for (const Local& l : locals_)
        if (l.address == a && !l.removed) return &l;
    return nullptr;
}

Pair* Agent::find_pair(const SocketAddr& local, const SocketAddr& remote) {
    for (Pair& p : pairs_)
        if (p.local == local && p.remote == remote) return &p;
    return nullptr;
}

void Agent::add_local_candidate(const SocketAddr& address) {
    for (Local& l : locals_) {
        if (l.address == address) {
            // Withdrawn and given again: it counts as a new candidate.
            l.removed = false;
            l.generation = next_generation_++;
            form_pairs();
            return;
        }
    }
    locals_.push_back({address, next_generation_++});
    form_pairs();
}

bool Agent::remove_local_candidate(const SocketAddr& address) {
    bool found = false;
    for (Local& l : locals_) {
        if (l.address == address && !l.removed) {
            l.removed = true;
            found = true;
        }
    }
    if (!found) return false;
    std::erase_if(pairs_, [&](const Pair& p) { return p.local == address; });
    if (selected_ && selected_->first == address) selected_.reset();
    return true;
}

void Agent::add_remote_candidate(const SocketAddr& address, std::uint32_t priority) {
    for (const Remote& r : remotes_)
        if (r.address == address) return;
    remotes_.push_back({address, priority});
    form_pairs();
}

void Agent::form_pairs() {
    if (config_.lite || !remote_) return;
    for (const Local& l : locals_) {
        if (l.removed) continue;
        for (const Remote& r : remotes_) {
            if (l.address.is_v6() != r.address.is_v6()) continue;
            Pair* existing = find_pair(l.address, r.address);
            if (existing) {
                if (existing->local_generation != l.generation) {
                    *existing = Pair{};
                    existing->local = l.address;
                    existing->remote = r.address;
                    existing->priority = pair_priority(host_priority(), r.priority);
                    existing->local_generation = l.generation;
                }
                continue;
            }
            Pair p;
            p.local = l.address;
            p.remote = r.address;
            p.priority = pair_priority(host_priority(), r.priority);
            p.local_generation = l.generation;
            // A candidate added after the first selection is checked at once: it is where
            // the caller wants media to move.
            p.triggered = selected_.has_value() || state_ == State::Connected ||
                          state_ == State::Disconnected;
            pairs_.push_back(p);
        }
    }
    std::stable_sort(pairs_.begin(), pairs_.end(),
                     [](const Pair& a, const Pair& b) { return a.priority > b.priority; });
    if (state_ == State::New && !pairs_.empty()) set_state(State::Checking);
}

void Agent::send_check(Pair& p, Clock::time_point now, bool consent) {
    stun::Message m;
    m.transaction = stun::random_transaction();
    m.username = remote_->ufrag + ":" + local_.ufrag;
    m.priority = host_priority();
    m.ice_controlling = tie_breaker_;
    m.use_candidate = p.nominating && !consent;
    out_.push_back({p.local, p.remote, stun::encode(m, remote_->pwd)});
    transactions_[m.transaction] = {p.local, p.remote, m.use_candidate, consent, now};
    if (!consent) p.transaction = m.transaction;
}

void Agent::answer(const stun::Message& request, const SocketAddr& source,
                   const SocketAddr& destination) {
    stun::Message r;
    r.cls = stun::Class::Success;
    r.transaction = request.transaction;
    r.xor_mapped_address = source;
    out_.push_back({destination, source, stun::encode(r, local_.pwd)});
}

void Agent::select(const SocketAddr& local, const SocketAddr& remote, Clock::time_point now) {
    selected_ = {local, remote};
    last_alive_ = now;
    next_consent_ = now + config_.consent_interval;
    set_state(State::Connected);
}

bool Agent::is_authenticated(const SocketAddr& local, const SocketAddr& remote) const {
    return authenticated_.count({local, remote}) != 0;
}

bool Agent::handle_stun(const SocketAddr& source, const SocketAddr& destination,
                        std::span<const std::uint8_t> bytes, Clock::time_point now) {
    auto decoded = stun::decode(bytes);
    if (!decoded || decoded->method != stun::kBinding) return false;
    const stun::Message& m = *decoded;

    if (m.cls == stun::Class::Request) {
        if (!m.username || !m.has_integrity) return false;
        const std::string& u = *m.username;
        if (u.size() <= local_.ufrag.size() ||
            u.compare(0, local_.ufrag.size(), local_.ufrag) != 0 || u[local_.ufrag.size()] != ':')
            return false;
        if (!stun::check_integrity(bytes, local_.pwd)) return false;
        // A lite agent answers on any local address; a full agent on its own candidates,
        // withdrawn ones included, so that late datagrams still get through.
        bool known_local =
            config_.lite || std::any_of(locals_.begin(), locals_.end(),
                                        [&](const Local& l) { return l.address == destination; });
        if (!known_local) return false;
        if (!config_.lite && m.ice_controlling && *m.ice_controlling <= tie_breaker_) {
            // Both sides claim control and ours wins: the peer must switch (RFC 8445 7.3.1.1).
            stun::Message e;
            e.cls = stun::Class::Error;
            e.transaction = m.transaction;
            e.error_code = 487;
            e.error_reason = "Role Conflict";
            out_.push_back({destination, source, stun::encode(e, local_.pwd)});
            return true;
        }
        authenticated_.insert({destination, source});
        answer(m, source, destination);
        if (config_.lite) {
            if (m.use_candidate) {
                // Follow the newest nominated 5-tuple.
                if (!selected_ || *selected_ != std::pair{destination, source})
                    select(destination, source, now);
            }
            if (selected_ && selected_->second == source && selected_->first == destination)
                last_alive_ = now;
            return true;
        }
        const Local* local = find_local(destination);
        if (!local || !remote_) return true;
        bool known_remote = std::any_of(remotes_.begin(), remotes_.end(),
                                        [&](const Remote& r) { return r.address == source; });
        if (!known_remote) {
            // Peer-reflexive remote candidate (RFC 8445 7.3.1.3).
            remotes_.push_back({source, m.priority.value_or(host_priority())});
            form_pairs();
        }
        if (Pair* p = find_pair(destination, source)) {
            if (p->check == Pair::Check::Waiting || p->check == Pair::Check::Failed) {
                p->check = Pair::Check::Waiting;
                p->attempts = 0;
                p->triggered = true;
            }
        }
        return true;
    }

    if (m.cls != stun::Class::Success && m.cls != stun::Class::Error) return false;
    auto it = transactions_.find(m.transaction);
    if (it == transactions_.end() || !remote_) return false;
    Transaction t = it->second;
    // Responses must come back on the same 5-tuple (RFC 8445 7.2.5.2.1).
    if (t.remote != source || t.local != destination) return false;
    if (!stun::check_integrity(bytes, remote_->pwd)) return false;
    transactions_.erase(it);
    Pair* p = find_pair(t.local, t.remote);

    if (m.cls == stun::Class::Error) {
        if (p && !t.consent) {
            p->check = Pair::Check::Failed;
            p->nominating = false;
        }
        return true;
    }
    authenticated_.insert({t.local, t.remote});
    if (t.consent) {
        if (selected_ && selected_->first == t.local && selected_->second == t.remote) {
            last_alive_ = now;
            if (state_ == State::Disconnected) set_state(State::Connected);
        }
        return true;
    }
    if (!p) return true;  // the local candidate was withdrawn meanwhile
    p->check = Pair::Check::Succeeded;
    if (t.use_candidate) {
        p->nominated = true;
        p->nominating = false;
        if (!selected_ || p->local_generation >= selected_generation_) {
            selected_generation_ = p->local_generation;
            select(p->local, p->remote, now);
        }
        return true;
    }
    // Regular nomination: nominate the first pair that works for the newest candidate.
    bool newer = !selected_ || p->local_generation > selected_generation_;
    bool in_flight = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& q) {
        return q.nominating && q.local_generation >= p->local_generation;
    });
    if (newer && !in_flight && !p->nominated) {
        p->nominating = true;
        p->attempts = 1;
        p->rto = kInitialRto;
        p->check = Pair::Check::InProgress;
        p->retransmit_at = now + p->rto;
        send_check(*p, now, false);
    }
    return true;
}

void Agent::handle_timeout(Clock::time_point now) {
    std::erase_if(transactions_,
                  [&](const auto& kv) { return now - kv.second.sent > kTransactionLifetime; });
    if (config_.lite || !remote_) return;

    // Retransmissions, doubling up to the configured largest interval.
    for (Pair& p : pairs_) {
        if (p.check != Pair::Check::InProgress || now < p.retransmit_at) continue;
        if (p.attempts >= kMaxAttempts) {
            p.check = Pair::Check::Failed;
            p.nominating = false;
            continue;
        }
        ++p.attempts;
        p.rto = std::min(p.rto * 2, config_.max_retransmit_interval);
        p.retransmit_at = now + p.rto;
        send_check(p, now, false);
    }
    // Triggered checks go out at once; ordinary ones are paced.
    for (Pair& p : pairs_) {
        if (p.check == Pair::Check::Waiting && p.triggered) {
            p.triggered = false;
            p.check = Pair::Check::InProgress;
            p.attempts = 1;
            p.rto = kInitialRto;
            p.retransmit_at = now + p.rto;
            send_check(p, now, false);
        }
    }
    if (!next_pace_ || now >= *next_pace_) {
        for (Pair& p : pairs_) {
            if (p.check == Pair::Check::Waiting) {
                p.check = Pair::Check::InProgress;
                p.attempts = 1;
                p.rto = kInitialRto;
                p.retransmit_at = now + p.rto;
                send_check(p, now, false);
                next_pace_ = now + kPace;
                break;
            }
        }
    }
    if (selected_ && next_consent_ && now >= *next_consent_) {
        if (Pair* p = find_pair(selected_->first, selected_->second)) send_check(*p, now, true);
        next_consent_ = now + config_.consent_interval;
    }
    if (state_ == State::Connected && now - last_alive_ > config_.consent_timeout)
        set_state(State::Disconnected);
    if (state_ == State::Checking && !pairs_.empty() &&
        std::all_of(pairs_.begin(), pairs_.end(),
                    [](const Pair& p) { return p.check == Pair::Check::Failed; }))
        set_state(State::Failed);
}

std::optional<Clock::time_point> Agent::next_timeout() const {
    if (config_.lite || !remote_) return std::nullopt;
    std::optional<Clock::time_point> t;
    auto earliest = [&t](Clock::time_point c) {
        if (!t || c < *t) t = c;
    };
    bool waiting = false;
    for (const Pair& p : pairs_) {
        if (p.check == Pair::Check::InProgress) earliest(p.retransmit_at);
        if (p.check == Pair::Check::Waiting) {
            waiting = true;
            if (p.triggered) earliest(Clock::time_point::min());
        }
    }
    if (waiting) earliest(next_pace_.value_or(Clock::time_point::min()));
    if (selected_ && next_consent_) earliest(*next_consent_);
    if (state_ == State::Connected) earliest(last_alive_ + config_.consent_timeout + 1ms);
    return t;
}

}  // namespace rtc::ice

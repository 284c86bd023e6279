#pragma once

// Whether a station may reach out to its server. An application that runs the server on this
// computer cannot tell from here whether the port still belongs to the server it launched: once
// that server dies, any program can take the port. Such an application turns the gate on; from
// then on every start and every lost connection holds the station's joins, and only the
// application's word that it has checked the port again lets the next one go out. The end of a
// reconnect's back-off holds them again: a word given before it is as old as the back-off is long.
//
// Each hold has its own number. The application reads the number before it checks the port and
// passes it back with its word, so a hold that began after the check is not ended by it.

#include <cstdint>
#include <mutex>

namespace engine {

// The gate's rules, without locks or I/O.
class JoinHolds {
  public:
    // The gate is on, and a new hold begins.
    void hold() {
        gated_ = true;
        begin();
    }
    // A start, a lost connection or the end of a back-off: a gated station waits for a new word.
    void renew() {
        if (gated_) begin();
    }
    // Ends hold `number` when it is the current one; a stale or unknown number changes nothing.
    bool allow(std::uint64_t number) {
        if (!gated_ || !held_ || number != number_) return false;
        held_ = false;
        return true;
    }
    // The current hold's number; 0 while the station may join.
    std::uint64_t held() const { return gated_ && held_ ? number_ : 0; }
    bool may_join() const { return held() == 0; }
    bool gated() const { return gated_; }

    bool operator==(const JoinHolds&) const = default;

  private:
    void begin() {
        held_ = true;
        ++number_;
    }

    bool gated_ = false;
    bool held_ = false;
    std::uint64_t number_ = 0;
};

// The rules shared by the engine object and its network threads.
class JoinGate {
  public:
    void hold() {
        std::lock_guard lock(mutex_);
        holds_.hold();
    }
    void renew() {
        std::lock_guard lock(mutex_);
        holds_.renew();
    }
    bool allow(std::uint64_t number) {
        std::lock_guard lock(mutex_);
        return holds_.allow(number);
    }
    std::uint64_t held() const {
        std::lock_guard lock(mutex_);
        return holds_.held();
    }
    bool may_join() const {
        std::lock_guard lock(mutex_);
        return holds_.may_join();
    }
    bool gated() const {
        std::lock_guard lock(mutex_);
        return holds_.gated();
    }

  private:
    mutable std::mutex mutex_;
    JoinHolds holds_;
};

}  // namespace engine

#pragma once

// What waits to be written to one connection, without I/O. A peer that stops reading must not
// make the server hold more and more for it: past a bound the queue gives up, and the server
// closes the connection. A message that goes to many connections (the crew list, the show) is
// held once for all of them, and a crew list, join-request list or show that a newer one makes
// out of date before any of it went out is dropped for the newer one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace stand_in {

class OutputQueue {
  public:
    // Messages of these kinds each carry a whole state; only the newest one matters.
    enum class Kind : std::uint8_t { Once, Roster, Requests, Show };
    // What holding one piece costs beyond its bytes, counted against the bound, so that a flood of
    // tiny messages cannot hide behind it.
    static constexpr std::size_t piece_cost = 64;

    // `bound`: the bytes that may wait behind the piece being written. One message of any size
    // is taken beyond it (a welcome carries the whole show); the next one gives up.
    explicit OutputQueue(std::size_t bound) : bound_(bound) {}

    // False, and the queue empty from then on, once the bound has passed.
    bool push(std::shared_ptr<const std::string> bytes, Kind kind = Kind::Once);
    bool push(std::string_view bytes) { return push(std::make_shared<const std::string>(bytes)); }

    bool overflowed() const { return overflowed_; }
    bool empty() const { return pieces_.empty(); }
    // The bytes not yet written, in order: fills `views` from the front; how many it filled.
    std::size_t next(std::span<std::string_view> views) const;
    // `n` bytes of those went out.
    void written(std::size_t n);
    // Bytes (and piece costs) held behind the piece being written.
    std::size_t waiting() const;

  private:
    struct Piece {
        std::shared_ptr<const std::string> bytes;
        std::size_t written = 0;
        Kind kind = Kind::Once;
    };
    static std::size_t cost(const Piece& p) { return p.bytes->size() + piece_cost; }

    std::size_t bound_;
    std::deque<Piece> pieces_;
    std::size_t held_ = 0;  // cost of every piece
    bool overflowed_ = false;
};

}  // namespace stand_in

/*
 * Pieces join at the back through push, are lent out as views by next, and leave the front once
 * written has counted all their bytes.
 */
#include "output_queue.hpp"

#include <algorithm>

namespace stand_in {

bool OutputQueue::push(std::shared_ptr<const std::string> bytes, Kind kind) {
    if (overflowed_) return false;
    if (bytes->empty()) return true;
    if (kind != Kind::Once) {
        // A piece already partly written stays, since cutting it short would garble the stream.
        const auto stale = std::find_if(pieces_.begin(), pieces_.end(), [&](const Piece& p) {
            return p.kind == kind && p.written == 0;
        });
        if (stale != pieces_.end()) {
            held_ -= cost(*stale);
            pieces_.erase(stale);
        }
    }
    // Checked before adding: with a bound of 100, a 500-byte piece behind the head is taken, then
    // the next Once push finds 564 waiting and gives up.
    if (waiting() > bound_) {
        overflowed_ = true;
        pieces_.clear();
        held_ = 0;
        return false;
    }
    Piece piece{std::move(bytes), 0, kind};
    held_ += cost(piece);
    pieces_.push_back(std::move(piece));
    return true;
}

std::size_t OutputQueue::waiting() const {
    return pieces_.empty() ? 0 : held_ - cost(pieces_.front());
}

std::size_t OutputQueue::next(std::span<std::string_view> views) const {
    std::size_t filled = 0;
    for (const Piece& p : pieces_) {
        if (filled == views.size()) break;
        views[filled++] = std::string_view(*p.bytes).substr(p.written);
    }
    return filled;
}

void OutputQueue::written(std::size_t n) {
    while (n > 0 && !pieces_.empty()) {
        Piece& head = pieces_.front();
        // One write may span pieces: 10 bytes over sizes 4 and 8 drop the first and leave the
        // second at 6.
        const std::size_t step = std::min(n, head.bytes->size() - head.written);
        head.written += step;
        n -= step;
        if (head.written == head.bytes->size()) {
            held_ -= cost(head);
            pieces_.pop_front();
        }
    }
}

}  // namespace stand_in

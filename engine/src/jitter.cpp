/*
 * Puts received packets back in timestamp order and hands out one frame per pop, covering gaps on
 * the way. push files a packet in the slot its timestamp picks; nothing plays until target_ slots
 * are occupied, then play_ starts at the oldest and moves on frame by frame. Late packets raise
 * target_, while pop lowers it and drops frames when the depth stays too high. clear_entries goes
 * back to filling but keeps the target and the counters late_ and concealed_.
 */
#include "engine/jitter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace engine::jitter {

std::span<const std::uint8_t> RxPacket::payload() const {
    // A larger len would make the span reach past the array. fill refuses such sizes, so this
    // catches a len set some other way.
    if (len > kMaxPayload) std::abort();
    return {data.data(), len};
}

bool RxPacket::fill(RxPacket& out, std::span<const std::uint8_t> bytes, std::uint64_t timestamp,
                    std::uint8_t slot) {
    // Refused before out is touched, so its earlier contents stay whole.
    if (bytes.size() > kMaxPayload) return false;
    std::memcpy(out.data.data(), bytes.data(), bytes.size());
    // Clears the tail so that no bytes of an earlier, longer packet remain.
    std::memset(out.data.data() + bytes.size(), 0, kMaxPayload - bytes.size());
    out.len = static_cast<std::uint16_t>(bytes.size());
    out.timestamp = timestamp;
    out.slot = slot;
    return true;
}

std::uint64_t JitterBuffer::depth() const {
    std::uint64_t d = 0;
    for (const auto& e : entries_) {
        // Entries behind play_ can no longer be played and do not count.
        if (e.occupied && e.packet.timestamp >= play_) ++d;
    }
    return d;
}

void JitterBuffer::clear_entries() {
    for (auto& e : entries_) e.occupied = false;
    started_ = false;
    misses_ = 0;
    pops_ = 0;
    window_min_ = std::numeric_limits<std::uint64_t>::max();
    pile_min_ = std::numeric_limits<std::uint64_t>::max();
}

void JitterBuffer::reset() {
    clear_entries();
}

void JitterBuffer::push(const RxPacket& packet) {
    const std::uint64_t t = packet.timestamp;
    if (started_) {
        if (t < play_) {
            if (play_ - t <= kLateWindow) {
                ++late_;
                // The packet is dropped. The higher target does not delay the running playback; it
                // counts at the next fill and in pop's adaptation.
                target_ = std::min(target_ + 1, kMaxTarget);
                return;
            }
            clear_entries();  // far behind: the stream restarted
        } else if (t - play_ < kLateWindow) {
            auto& e = entries_[index_of(t)];
            e.packet = packet;
            e.occupied = true;
            return;
        } else {
            clear_entries();  // far ahead: the stream restarted
        }
    }
    // Reached while filling, and also straight after a restart, so the first packet of the new
    // stream is kept.
    fill(packet);
}

void JitterBuffer::fill(const RxPacket& packet) {
    const std::uint64_t t = packet.timestamp;
    std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& e : entries_) {
        if (e.occupied) oldest = std::min(oldest, e.packet.timestamp);
    }
    if (oldest != std::numeric_limits<std::uint64_t>::max()) {
        // Packets may arrive in either order, so the smaller is subtracted from the larger to keep
        // the unsigned result from wrapping.
        const std::uint64_t spread = t > oldest ? t - oldest : oldest - t;
        if (spread > kFillSpread) clear_entries();
    }
    auto& slot = entries_[index_of(t)];
    slot.packet = packet;
    slot.occupied = true;

    std::uint64_t occupied = 0;
    oldest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& e : entries_) {
        if (e.occupied) {
            ++occupied;
            oldest = std::min(oldest, e.packet.timestamp);
        }
    }
    if (occupied >= target_) {
        started_ = true;
        // With a target of 3 and arrivals at 2, 0 and 1 frames, the third starts playback at 0.
        play_ = oldest;
    }
}

void JitterBuffer::covered(std::uint64_t frames) {
    if (!started_) return;
    // However large the argument, play_ moves by at most kEntries frames. Misses and concealed
    // frames are not counted here.
    const std::uint64_t end = play_ + std::min<std::uint64_t>(frames, kEntries) * kFrame;
    for (auto& e : entries_) {
        if (e.occupied && e.packet.timestamp >= play_ && e.packet.timestamp < end)
            e.occupied = false;
    }
    play_ = end;
}

void JitterBuffer::skip_frame() {
    auto& e = entries_[index_of(play_)];
    // Different timestamps share a slot, so a packet for another frame is left alone.
    if (e.occupied && e.packet.timestamp == play_) e.occupied = false;
    play_ += kFrame;
}

void JitterBuffer::missed(std::uint64_t frames) {
    if (frames == 0) return;
    held_pile_ = std::min(held_pile_ + frames, static_cast<std::uint64_t>(kEntries));
    held_pile_pops_ = kHeldPileLife;
}

JitterBuffer::Pop JitterBuffer::pop() {
    // Counted down before the started_ check, so a held pile also expires while the buffer is
    // filling.
    if (held_pile_pops_ > 0 && --held_pile_pops_ == 0) held_pile_ = 0;
    if (!started_) return {};
    std::uint64_t d = depth();
    window_min_ = std::min(window_min_, d);
    pile_min_ = std::min(pile_min_, d);
    ++pops_;
    // Decided before the adaptation below may set pops_ to 0, so both can fall due on the same
    // pop.
    const bool pile_due = pops_ % kPileEvery == 0;
    if (pops_ >= kAdaptEvery) {
        if (window_min_ > target_ && target_ >= kMinTarget + 1) --target_;
        // With target 3 and a depth of 5 throughout the window, the target drops to 2, one frame
        // is skipped and d becomes 4.
        if (window_min_ >= 2 && d > target_) {
            skip_frame();
            --d;
        }
        pops_ = 0;
        window_min_ = std::numeric_limits<std::uint64_t>::max();
    }
    if (pile_due) {
        // Frames the depth never came down to for half a second, after the loop missed frames,
        // piled up while nothing was played: their time has gone by, and played they would be
        // heard that late until the adaptation gives them back one by one. As many as the loop
        // missed go now, all but one: the adaptation still lowers the target on that one as it
        // would have.
        if (held_pile_ > 0 && pile_min_ >= target_ + 2) {
            // With target 3, both depths 8 and 10 frames held, 8 - 3 - 1 = 4 frames go and 6 stay
            // held. d may be one below pile_min_ after the skip above, but it is then still at
            // least target_ + 1, so the subtraction cannot wrap.
            const std::uint64_t pile = std::min(std::min(pile_min_, d) - target_ - 1, held_pile_);
            for (std::uint64_t i = 0; i < pile; ++i) skip_frame();
            held_pile_ -= pile;
        }
        pile_min_ = std::numeric_limits<std::uint64_t>::max();
    }

    auto& here = entries_[index_of(play_)];
    if (here.occupied && here.packet.timestamp == play_) {
        // Copied so that the returned pointer survives the slot being reused; a later pop
        // overwrites it.
        current_ = here.packet;
        here.occupied = false;
        play_ += kFrame;
        misses_ = 0;
        return {Kind::Packet, &current_};
    }

    ++misses_;
    ++concealed_;
    // Later packets are waiting, so this is a gap and playback moves past it.
    if (d > 0) {
        play_ += kFrame;
        const auto& next = entries_[index_of(play_)];
        if (next.occupied && next.packet.timestamp == play_) {
            // The slot stays occupied: this packet helps rebuild the lost frame now and is played
            // as itself by the next pop.
            current_ = next.packet;
            return {Kind::Recovery, &current_};
        }
        return {Kind::Conceal, nullptr};
    }
    // With nothing buffered play_ stands still, so the missing frame can still arrive in time. The
    // third miss in a row goes back to filling.
    if (misses_ <= 2) return {Kind::Conceal, nullptr};
    clear_entries();
    return {};
}

}  // namespace engine::jitter

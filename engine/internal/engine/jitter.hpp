#pragma once

// Reorders one talker's Opus packets by timestamp and paces them out one 10 ms
// frame per pop, with an adaptive hold-back of 2 to 12 frames. Runs on the
// audio thread: fixed storage, no allocation.

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace engine::jitter {

inline constexpr std::size_t kMaxPayload = 400;
inline constexpr std::uint64_t kFrame = 480;

// One received Opus packet, copied by value through the packet ring.
struct RxPacket {
    std::array<std::uint8_t, kMaxPayload> data{};
    std::uint64_t timestamp = 0;  // media time in 48 kHz samples
    std::uint16_t len = 0;
    std::uint8_t slot = 0;

    // The first len bytes. A length above 400 breaks the packet's invariant.
    std::span<const std::uint8_t> payload() const;
    // A packet holding a copy of the bytes; longer than 400 bytes gives none.
    static bool fill(RxPacket& out, std::span<const std::uint8_t> bytes, std::uint64_t timestamp,
                     std::uint8_t slot);
};

class JitterBuffer {
  public:
    static constexpr std::size_t kEntries = 64;
    static constexpr std::uint64_t kMinTarget = 2;
    static constexpr std::uint64_t kMaxTarget = 12;
    static constexpr std::uint64_t kLateWindow = 30720;  // 640 ms
    static constexpr std::uint64_t kFillSpread = 15360;  // 320 ms
    static constexpr std::uint32_t kAdaptEvery = 300;    // pops, 3 s of playing
    // A pile is looked for this often: frames that came while the audio loop was held up are
    // otherwise given back one per adaptation, 90 s for a 300-ms hold.
    static constexpr std::uint32_t kPileEvery = 50;  // pops, 0.5 s of playing
    static_assert(kAdaptEvery % kPileEvery == 0, "a pile is looked for on the adaptation's pops");
    // How long the loop's missed frames may be cut: two pile checks, so that packets the network
    // thread hands over only once the whole process runs again are still found.
    static constexpr std::uint32_t kHeldPileLife = 2 * kPileEvery + 1;  // pops of the loop

    enum class Kind { Nothing, Packet, Recovery, Conceal };
    struct Pop {
        Kind kind = Kind::Nothing;
        const RxPacket* packet = nullptr;  // Packet and Recovery: valid until the next pop
    };

    void push(const RxPacket& packet);
    Pop pop();
    // The packet just popped lasts `frames` frames beyond the one it was popped for: the
    // play position moves past them, and packets stored there are superseded.
    void covered(std::uint64_t frames);
    void reset();
    // The audio loop played nothing for `frames` frames: held up, or not yet running. What came
    // meanwhile piles up with nothing wrong on the network, and the pile checks of the next second
    // may cut that much of it. Nothing else is cut: a pile the network made (a stall, then its
    // burst) is the cushion that rides the next stall, and the adaptation gives it back.
    void missed(std::uint64_t frames);

    std::uint64_t target_depth() const { return target_; }
    std::uint64_t late_count() const { return late_; }
    std::uint64_t concealed_count() const { return concealed_; }
    std::uint64_t play_position() const { return play_; }
    bool started() const { return started_; }
    // Occupied entries at or after the play position.
    std::uint64_t depth() const;

  private:
    struct Entry {
        bool occupied = false;
        RxPacket packet;
    };
    static std::size_t index_of(std::uint64_t t) { return (t / kFrame) % kEntries; }
    void clear_entries();
    void fill(const RxPacket& packet);
    void skip_frame();

    RxPacket current_;
    std::array<Entry, kEntries> entries_{};
    std::uint64_t play_ = 0;
    std::uint64_t target_ = kMinTarget;
    std::uint64_t window_min_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t late_ = 0;
    std::uint64_t concealed_ = 0;
    std::uint32_t misses_ = 0;
    std::uint32_t pops_ = 0;
    // The same for the pile: the smallest depth since it was last looked for.
    std::uint64_t pile_min_ = std::numeric_limits<std::uint64_t>::max();
    // Frames the loop missed that a pile check may still cut, and for how many more pops.
    std::uint64_t held_pile_ = 0;
    std::uint32_t held_pile_pops_ = 0;
    bool started_ = false;
};

}  // namespace engine::jitter

#pragma once

// When each 10 ms frame of the microphone was complete in the mic ring, so the network thread can
// leave out a frame that waited too long to be sent. Sent late, such a frame reaches the crew late:
// their jitter buffers play it after the gap and keep the delay it brings. It happens when this
// thread or the whole application was held up while frames were waiting (a busy machine, a stop).
//
// The audio thread stamps the frames a push completes before the push publishes them, so every
// frame the network thread can see in the ring carries its own stamp. No locks, no allocation.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace engine {

class MicFrameTimes {
  public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;

    // More stamps than the mic ring holds frames, so no frame in the ring shares its stamp.
    static constexpr std::size_t kStamps = 64;

    // Audio thread, before pushing `count` samples at ring position `written`: the frames that end
    // within them are complete at `at`.
    void stamp(std::uint64_t written, std::size_t count, std::size_t frame, Instant at) {
        const std::uint64_t end = written + count;
        for (std::uint64_t f = written / frame; (f + 1) * frame <= end; ++f) {
            stamps_[f % kStamps].store(at.time_since_epoch().count(), std::memory_order_relaxed);
        }
    }

    // Network thread: how many of the `frames` whole frames from ring position `taken` on have
    // waited `limit` or longer at `now`. They are the oldest, so they lead; a frame never stamped
    // (pushed by something other than the audio core) counts as fresh.
    std::size_t waited(std::uint64_t taken, std::size_t frames, std::size_t frame, Instant now,
                       Clock::duration limit) const {
        const std::uint64_t first = taken / frame;
        std::size_t n = 0;
        for (; n < frames; ++n) {
            const Clock::rep at = stamps_[(first + n) % kStamps].load(std::memory_order_relaxed);
            if (at == 0 || now - Instant(Clock::duration(at)) < limit) break;
        }
        return n;
    }

  private:
    std::array<std::atomic<Clock::rep>, kStamps> stamps_{};
};

}  // namespace engine

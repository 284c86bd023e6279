#pragma once

// The period of the microphone's blocks by the sound server's clock, which runs a little apart
// from the system's (0.05–0.2 % on the servers tried). A block comes when the server hands over
// the piece that completes it, so most come a little late, by up to a piece, and now and then by
// more; the one that came earliest for its number in each second was on time. The period is the
// slope of those earliest times over the last ten seconds.
//
// Sans I/O, no allocation; times are nanoseconds of a monotonic clock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace talvane {

class BlockClock {
  public:
    struct Settings {
        std::uint64_t period = 10'000'000;  // the blocks' length: the period by the system's clock
        std::uint64_t second = 1'000'000'000;
        // A second whose earliest block is this far from where the clock puts it: blocks went
        // missing, or a stall shifted them; the count starts afresh.
        std::uint64_t jump = 4'000'000;
        // The most the two clocks are believed to run apart, in parts per million.
        std::uint64_t mostApart = 5'000;
    };

    explicit BlockClock(Settings settings) : settings_(settings), period_(settings.period) {}

    // The blocks' count goes on no more (a start, a hold, a gap): what was seen is forgotten.
    void restart() {
        blocks_ = 0;
        seconds_ = 0;
        period_ = settings_.period;
    }

    // A block came at `now`.
    void block(std::uint64_t now) {
        if (blocks_ == 0) {
            anchor_ = now;
            secondEnds_ = now + settings_.second;
            earliest_ = 0;
        }
        const std::int64_t offset = static_cast<std::int64_t>(now - anchor_) -
                                    static_cast<std::int64_t>(blocks_ * settings_.period);
        earliest_ = std::min(earliest_, offset);
        ++blocks_;
        if (now < secondEnds_) return;
        secondEnds_ = now + settings_.second;
        const std::int64_t earliest = std::exchange(earliest_, INT64_MAX);
        if (seconds_ > 0) {
            const Second& last = seen_[(seconds_ - 1) % seen_.size()];
            const std::int64_t expected =
                last.earliest + static_cast<std::int64_t>(blocks_ - last.blocks) *
                                    (static_cast<std::int64_t>(period_) -
                                     static_cast<std::int64_t>(settings_.period));
            if (std::llabs(earliest - expected) > static_cast<std::int64_t>(settings_.jump)) {
                restart();
                return;
            }
        }
        seen_[seconds_ % seen_.size()] = {earliest, blocks_};
        ++seconds_;
        if (seconds_ < 3) return;
        const Second& first = seen_[seconds_ > seen_.size() ? seconds_ % seen_.size() : 0];
        const Second& last = seen_[(seconds_ - 1) % seen_.size()];
        const std::int64_t apart = (last.earliest - first.earliest) /
                                   static_cast<std::int64_t>(last.blocks - first.blocks);
        const auto most =
            static_cast<std::int64_t>(settings_.period * settings_.mostApart / 1'000'000);
        period_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(settings_.period) +
                                             std::clamp(apart, -most, most));
    }

    // The blocks' period by the server's clock; by the system's until three seconds were seen.
    std::uint64_t period() const { return period_; }

  private:
    struct Second {
        std::int64_t earliest;  // the earliest block's offset from where the system's clock puts it
        std::uint64_t blocks;   // blocks seen by the end of it
    };

    Settings settings_;
    std::uint64_t period_;
    std::uint64_t anchor_ = 0;
    std::uint64_t blocks_ = 0;  // since the anchor
    std::uint64_t secondEnds_ = 0;
    std::int64_t earliest_ = INT64_MAX;
    std::array<Second, 10> seen_{};
    std::uint64_t seconds_ = 0;
};

}  // namespace talvane

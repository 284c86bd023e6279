#pragma once

// Keeps audio cycles that the microphone drives on time. Each block of microphone is one cycle:
// into the engine, and the same frames out to the headset. A sound server that hands the
// microphone over late and then in a burst would otherwise make the engine send late and then in
// a burst, and every late frame would hold up the listener's jitter buffer for good. So when a
// block is late by more than the tolerance, a silent cycle stands in for it on time, and the
// block is dropped when it comes. A microphone that brings nothing at all is thus stood in for
// every period, and the headset goes on playing.

#include <cstdint>
#include <optional>

namespace talvane {

class CyclePacer {
  public:
    // Times in nanoseconds of a monotonic clock. At most `maxOwed` blocks are dropped after a
    // silence, however long it was.
    CyclePacer(std::uint64_t period, std::uint64_t tolerance, std::uint32_t maxOwed)
        : period_(period), tolerance_(tolerance), maxOwed_(maxOwed) {}

    // The streams start at `now`; the first block is due `firstWithin` later (a stream takes a
    // moment to deliver its first block).
    void start(std::uint64_t now, std::uint64_t firstWithin) {
        due_ = now + firstWithin;
        owed_ = 0;
        silentRun_ = 0;
        judging_ = false;
        lastBlock_.reset();
    }

    // A block arrived: whether its cycle runs (false: a silent cycle already stood in for it).
    // Either way the next block is due a period after this one came: the microphone sets the
    // pace, the stand-ins only fill its gaps.
    //
    // After more stand-ins in a row than are ever dropped the block may be new rather than late:
    // a microphone that starts after the streams, or comes back, brings blocks at its pace, and
    // dropping them would leave the engine without cycles for that long while its listeners'
    // jitter buffers fill and its headset runs dry. So that block runs, and the next one tells:
    // on pace, nothing is owed any more; with it at once (the server held a backlog back), the
    // stood-in blocks are dropped as usual.
    bool onBlock(std::uint64_t now) {
        const bool withTheLast = lastBlock_ && now < *lastBlock_ + period_ / 2;
        lastBlock_ = now;
        due_ = now + period_;
        const bool afterSilence = silentRun_ > maxOwed_;
        silentRun_ = 0;
        if (afterSilence) {
            judging_ = true;
            return true;
        }
        if (judging_) {
            judging_ = false;
            if (!withTheLast) owed_ = 0;
        }
        if (owed_ > 0) {
            --owed_;
            return false;
        }
        return true;
    }

    // How many silent cycles are due at `now`. Behind by more than `maxOwed` periods (the
    // caller itself was held up), it runs that many and starts afresh from `now`.
    std::uint32_t silentCyclesDue(std::uint64_t now) {
        std::uint32_t count = 0;
        while (now > due_ + tolerance_) {
            if (count == maxOwed_) {
                due_ = now + period_;
                break;
            }
            due_ += period_;
            if (owed_ < maxOwed_) ++owed_;
            ++silentRun_;
            ++count;
        }
        return count;
    }

    // When the next block, if it has not come, is late enough to be stood in for.
    std::uint64_t standInAt() const { return due_ + tolerance_; }

    std::uint32_t owed() const { return owed_; }

  private:
    std::uint64_t period_;
    std::uint64_t tolerance_;
    std::uint32_t maxOwed_;
    std::uint64_t due_ = 0;
    std::uint32_t owed_ = 0;
    std::uint32_t silentRun_ = 0;  // stand-ins since the last block
    bool judging_ = false;         // the last block came after a silence: is the next on pace?
    std::optional<std::uint64_t> lastBlock_;
};

}  // namespace talvane

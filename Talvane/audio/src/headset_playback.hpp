#pragma once

// What one audio cycle writes to the headset: the engine's rendered block, resampled at the
// ratio that keeps the playback stream at its level and interleaved for the stream. The cycles
// keep the microphone's pace while the headset plays at its own clock's; the difference is taken
// up by resampling, never by leaving a frame out or playing one twice. No I/O: the caller reads
// the stream's level and writes what this hands back.

#include <cstdint>
#include <optional>
#include <vector>

#include "drift_resampler.hpp"
#include "playback_pacing.hpp"

namespace talvane {

class HeadsetPlayback {
  public:
    // `channels` 1 or 2; blocks of `block` frames; `level` and `window` as for
    // PlaybackDriftFollower. Allocates: made off the audio thread.
    HeadsetPlayback(std::uint32_t channels, std::uint32_t block, std::uint32_t level,
                    std::uint32_t window)
        : channels_(channels),
          block_(block),
          follower_(block, level, window),
          resampler_(channels, block),
          interleaved_(static_cast<std::size_t>(DriftResampler::maxOutput(block)) * 2) {}

    // One rendered block (`right` null on a mono output) and what the stream held before it
    // (nothing: not known). Returns how many frames of `interleaved()` to write.
    std::uint32_t pace(const float* left, const float* right, std::optional<std::uint32_t> queued) {
        const std::optional<double> ratio = follower_.ratio(queued);
        // A pile-up's block still runs through, so the next one follows on from it.
        const std::uint32_t made = resampler_.process(
            left, channels_ >= 2 ? right : nullptr, block_, ratio.value_or(1), interleaved_.data());
        return ratio ? made : 0;
    }

    const float* interleaved() const { return interleaved_.data(); }
    void ranDry(bool cyclesHeldUp = false) { follower_.ranDry(cyclesHeldUp); }
    void setServerCycle(std::uint32_t frames) { follower_.setServerCycle(frames); }
    std::uint32_t level() const { return follower_.level(); }
    std::uint32_t pileUp() const { return follower_.pileUp(); }

  private:
    std::uint32_t channels_;
    std::uint32_t block_;
    PlaybackDriftFollower follower_;
    DriftResampler resampler_;
    std::vector<float> interleaved_;
};

}  // namespace talvane

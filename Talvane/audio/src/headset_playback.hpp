#pragma once

// What one audio cycle writes to the headset: the engine's rendered block, resampled at the
// ratio that keeps the playback stream at its level and interleaved for the stream. The cycles
// keep the microphone's pace while the headset plays at its own clock's; the difference is taken
// up by resampling, never by leaving a frame out or playing one twice. No I/O: the caller reads
// the stream's level and writes what this hands back.

#include <cstdint>
#include <optional>

#include "drift_resampler.hpp"
#include "playback_pacing.hpp"

namespace talvane {

class HeadsetPlayback {
  public:
    static constexpr std::uint32_t block = 480;
    // The most one block can become.
    static constexpr std::uint32_t maxFrames = DriftResampler::maxOutput(block);

    // `channels` 1 or 2; `level` and `window` as for PlaybackDriftFollower.
    HeadsetPlayback(std::uint32_t channels, std::uint32_t level, std::uint32_t window)
        : channels_(channels), follower_(block, level, window), resampler_(channels, block) {}

    // One rendered block (`right` null on a mono output) and what the stream held before it
    // (nothing: not known). Returns how many frames of `interleaved()` to write.
    std::uint32_t pace(const float* left, const float* right, std::optional<std::uint32_t> queued) {
        const std::optional<double> ratio = follower_.ratio(queued);
        // A pile-up's block still runs through, so the next one follows on from it.
        const std::uint32_t made = resampler_.process(left, channels_ >= 2 ? right : nullptr, block,
                                                      ratio.value_or(1), interleaved_);
        return ratio ? made : 0;
    }

    const float* interleaved() const { return interleaved_; }
    void ranDry() { follower_.ranDry(); }
    std::uint32_t level() const { return follower_.level(); }
    std::uint32_t pileUp() const { return follower_.pileUp(); }

  private:
    std::uint32_t channels_;
    PlaybackDriftFollower follower_;
    DriftResampler resampler_;
    float interleaved_[maxFrames * 2] = {};
};

}  // namespace talvane

#pragma once

// Follows one clock with audio made at another's rate by resampling, so the waveform bends
// smoothly instead of losing or repeating a frame. The ratio may change from block to block; a
// windowed-sinc interpolator over 32 input frames works out each output frame, which delays the
// audio by 16 frames (a third of a millisecond at 48 kHz). Creating it allocates; processing a
// block neither allocates nor locks.

#include <array>
#include <cstdint>
#include <vector>

namespace talvane {

class DriftResampler {
  public:
    static constexpr std::uint32_t taps = 32;
    // The ratio is kept within this fraction either side of 1.
    static constexpr double maxDeviation = 0.01;

    // Up to two channels of blocks of up to `maxBlock` frames.
    DriftResampler(std::uint32_t channels, std::uint32_t maxBlock);

    // The most frames one block of `frames` can become.
    static constexpr std::uint32_t maxOutput(std::uint32_t frames) {
        return static_cast<std::uint32_t>(frames * (1 + maxDeviation) / (1 - maxDeviation)) + 2;
    }

    // Takes one block (`right` ignored on one channel) and writes the frames it makes,
    // interleaved, into `out` (room for maxOutput(frames)); returns their number. `ratio` is
    // output frames per input frame, held within maxDeviation of 1.
    std::uint32_t process(const float* left, const float* right, std::uint32_t frames, double ratio,
                          float* out);

  private:
    static constexpr std::uint32_t phases = 256;
    using Taps = std::array<float, taps>;

    std::uint32_t channels_;
    std::uint32_t maxBlock_;
    // Each channel's last `taps` input frames, followed by the block being resampled.
    std::vector<float> history_[2];
    // Where the next output frame falls, in input frames from the start of the history.
    double position_ = taps / 2;
    std::vector<Taps> kernel_;
};

}  // namespace talvane

#pragma once

// Voice activation: while a station's voice-activated talk is on, its latched
// talk keys send only while the operator speaks. The network thread runs the
// gate on every 10 ms microphone frame and keeps the latest frames in a
// pre-roll, so the start of a word is not lost when the gate opens.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace engine::vox {

class Vox {
  public:
    // Decides whether this frame goes out. `probability` is the noise
    // suppressor's voice probability for the frame, `sensitivity` 0..1.
    bool update(std::span<const float> frame, float probability, float sensitivity);

    std::uint32_t voiced_run = 0;  // voiced frames in a row
    std::uint32_t hang = 0;        // frames since the open gate was last confirmed
    bool open = false;
};

class Preroll {
  public:
    static constexpr std::size_t kFrames = 8;
    static constexpr std::size_t kFrame = 480;
    using Frame = std::array<float, kFrame>;

    // Stores the frame over the oldest; returns the count before capping.
    std::size_t push(std::span<const float> frame);
    std::size_t count() const { return count_; }
    // The k-th held frame, oldest first (k < count()).
    const Frame& held(std::size_t k) const {
        return frames_[(write_ + kFrames - count_ + k) % kFrames];
    }
    void clear() { count_ = 0; }

  private:
    std::array<Frame, kFrames> frames_{};
    std::size_t write_ = 0;
    std::size_t count_ = 0;
};

}  // namespace engine::vox

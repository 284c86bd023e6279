#pragma once

// Gathers audio that comes in pieces of any size into whole blocks of a fixed size, handing on
// each block as it is complete. Nothing allocates once made.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvane {

class BlockFramer {
  public:
    explicit BlockFramer(std::size_t blockFrames) : block_(blockFrames) {}

    // `onBlock(const float* block)` for every block these samples complete.
    template <class OnBlock>
    void take(const float* samples, std::size_t frames, OnBlock&& onBlock) {
        while (frames > 0) {
            const std::size_t take = std::min(frames, block_.size() - filled_);
            std::copy(samples, samples + take,
                      block_.begin() + static_cast<std::ptrdiff_t>(filled_));
            filled_ += take;
            samples += take;
            frames -= take;
            if (filled_ < block_.size()) return;
            filled_ = 0;
            onBlock(static_cast<const float*>(block_.data()));
        }
    }

  private:
    std::vector<float> block_;
    std::size_t filled_ = 0;
};

}  // namespace talvane

#pragma once

// The microphone's noise suppressor, which also reports how likely a frame
// holds speech; the voice gate decides on that probability. Behind an
// interface so that tests can script the probability.

#include <memory>
#include <span>

namespace engine::noise {

class Suppressor {
  public:
    virtual ~Suppressor() = default;
    // Runs one 480-sample frame in place (suppressing noise when `suppress`)
    // and returns the frame's voice probability, 0 to 1.
    virtual float process(std::span<float> frame, bool suppress) = 0;
};

// The speexdsp preprocessor at 48 kHz with 10 ms frames.
std::unique_ptr<Suppressor> make_speex();

}  // namespace engine::noise

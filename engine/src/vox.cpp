/*
 * Opens and closes a voice gate frame by frame, and keeps the latest frames in a ring. Opening
 * takes loudness and speech probability together; staying open takes less, and a count of weak
 * frames delays the closing. update therefore has to see each frame once and in order.
 */
#include "engine/vox.hpp"

#include <algorithm>
#include <cmath>

#include "engine/shared.hpp"

namespace engine::vox {

bool Vox::update(std::span<const float> frame, float probability, float sensitivity) {
    const double s = clamp_or_low(sensitivity, 0.0f, 1.0f);
    // Sensitivity 0 asks for -26 dB and probability 0.85, sensitivity 1 for -50 dB and 0.35.
    const double level_threshold = std::pow(10.0, (-26.0 - 24.0 * s) / 20.0);
    const double prob_threshold = 0.85 - 0.5 * s;

    double sum = 0.0;
    for (float v : frame) sum += static_cast<double>(v) * v;
    const double rms = frame.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(frame.size()));
    const double p = probability;

    // Comparisons are written so that a NaN level or probability counts as quiet.
    const bool voiced = rms >= level_threshold && p >= prob_threshold;
    voiced_run = voiced ? voiced_run + 1 : 0;

    if (p >= 0.6 * prob_threshold) {
        if (!open) {
            // Two voiced frames in a row are needed, so a single click does not open the gate.
            if (voiced_run >= 2) {
                open = true;
                hang = 0;
                return true;
            }
            return false;
        }
        if (rms >= level_threshold / 2) {
            hang = 0;
            return true;
        }
    } else if (!open) {
        return false;
    }
    // Open, but too quiet or too unlikely to be speech: 60 such frames in a row still pass, the
    // 61st closes.
    ++hang;
    if (hang > 60) {
        open = false;
        return false;
    }
    return true;
}

std::size_t Preroll::push(std::span<const float> frame) {
    auto& dst = frames_[write_];
    const std::size_t n = std::min(frame.size(), dst.size());
    std::copy_n(frame.begin(), n, dst.begin());
    std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), 0.0f);
    write_ = (write_ + 1) % kFrames;
    // Returned uncapped: kFrames + 1 tells the caller that the oldest frame was overwritten.
    const std::size_t before = count_ + 1;
    count_ = std::min(before, kFrames);
    return before;
}

}  // namespace engine::vox

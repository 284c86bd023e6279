#include "drift_resampler.hpp"

#include <algorithm>
#include <cmath>

namespace talvane {

namespace {

// The passband ends at 0.45 of the rate (21.6 kHz at 48 kHz), below the edge that a ratio up
// to 1 % under 1 folds back.
constexpr double cutoff = 0.45;
constexpr double kaiserBeta = 8.0;

double besselI0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

double sinc(double x) {
    return x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
}

}  // namespace

DriftResampler::DriftResampler(std::uint32_t channels, std::uint32_t maxBlock)
    : channels_(std::clamp<std::uint32_t>(channels, 1, 2)), maxBlock_(maxBlock) {
    for (auto& history : history_) history.assign(taps + maxBlock_, 0.0f);
    // One row of taps per phase, and one more so each phase can lean on the next. Tap k of
    // phase p weighs the input frame that lies (p / phases) + taps/2 - 1 - k frames before the
    // output frame.
    kernel_.resize(phases + 1);
    const double half = taps / 2.0;
    for (std::uint32_t p = 0; p <= phases; ++p) {
        const double fraction = static_cast<double>(p) / phases;
        double sum = 0;
        std::array<double, taps> row{};
        for (std::uint32_t k = 0; k < taps; ++k) {
            const double distance = fraction + half - 1 - k;
            const double edge = distance / half;
            const double window =
                std::abs(edge) >= 1
                    ? 0
                    : besselI0(kaiserBeta * std::sqrt(1 - edge * edge)) / besselI0(kaiserBeta);
            row[k] = 2 * cutoff * sinc(2 * cutoff * distance) * window;
            sum += row[k];
        }
        // Every phase passes a steady level unchanged.
        for (std::uint32_t k = 0; k < taps; ++k) kernel_[p][k] = static_cast<float>(row[k] / sum);
    }
}

std::uint32_t DriftResampler::process(const float* left, const float* right, std::uint32_t frames,
                                      double ratio, float* out) {
    frames = std::min(frames, maxBlock_);
    const float* input[2] = {left, right != nullptr ? right : left};
    for (std::uint32_t c = 0; c < channels_; ++c) {
        std::copy(input[c], input[c] + frames, history_[c].begin() + taps);
    }
    const double step = 1 / std::clamp(ratio, 1 - maxDeviation, 1 + maxDeviation);
    // The last frame whose taps all lie within what is held.
    const double last = static_cast<double>(taps + frames) - 1 - taps / 2;
    std::uint32_t made = 0;
    while (position_ < last + 1) {
        const auto whole = static_cast<std::uint32_t>(position_);
        const double phase = (position_ - whole) * phases;
        const auto p = static_cast<std::uint32_t>(phase);
        const auto between = static_cast<float>(phase - p);
        const Taps& a = kernel_[p];
        const Taps& b = kernel_[p + 1];
        // This output frame's taps, between its two phases: worked out once for both channels.
        Taps weights;
        for (std::uint32_t k = 0; k < taps; ++k) weights[k] = a[k] + between * (b[k] - a[k]);
        const std::uint32_t first = whole + 1 - taps / 2;
        for (std::uint32_t c = 0; c < channels_; ++c) {
            const float* x = history_[c].data() + first;
            float sum = 0;
            for (std::uint32_t k = 0; k < taps; ++k) sum += x[k] * weights[k];
            out[made * channels_ + c] = sum;
        }
        ++made;
        position_ += step;
    }
    // Keep the last `taps` frames as the next block's history.
    for (std::uint32_t c = 0; c < channels_; ++c) {
        auto& history = history_[c];
        std::copy(history.begin() + frames, history.begin() + frames + taps, history.begin());
    }
    position_ -= frames;
    return made;
}

}  // namespace talvane

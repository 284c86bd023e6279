/*
 * Builds the signal sounds as mono float samples at 48 kHz. ping_tone and call_tone string
 * together notes, bursts and silences, each appended to the same vector. Notes and bursts start
 * and end at zero so that the joins don't click; fade does the same for samples made elsewhere.
 */
#include "engine/tones.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace engine::tones {
namespace {

constexpr double kRate = 48000.0;
constexpr double kAmplitude = 0.35;

// A 5 ms linear ramp in and out of a note of n samples.
double ramp(std::size_t i, std::size_t n) {
    // i must be below n, or the unsigned n - 1 - i wraps. Sample 0 gives 0, sample 120 gives 0.5,
    // and the middle stays at 1.
    return std::min(static_cast<double>(std::min(i, n - 1 - i)) / 240.0, 1.0);
}

// The decay depends on i / n, so a note of any length falls to about e^-4, or 2 %, by its end.
void note(std::vector<float>& out, std::size_t n, double freq) {
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        out.push_back(
            static_cast<float>(kAmplitude * ramp(i, n) *
                               std::exp(-4.0 * static_cast<double>(i) / static_cast<double>(n)) *
                               std::sin(2.0 * std::numbers::pi * freq * t)));
    }
}

void burst(std::vector<float>& out, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) / kRate;
        // Halving the sum of the two sines keeps it within 1, and the burst within kAmplitude.
        const double v = (std::sin(2.0 * std::numbers::pi * 880.0 * t) +
                          std::sin(2.0 * std::numbers::pi * 1320.0 * t)) /
                         2.0;
        out.push_back(static_cast<float>(kAmplitude * ramp(j, n) * v));
    }
}

void silence(std::vector<float>& out, std::size_t n) {
    out.insert(out.end(), n, 0.0f);
}

}  // namespace

std::vector<float> ping_tone() {
    std::vector<float> out;
    // 6240 + 12480 + 5760 samples, or 130, 260 and 120 ms.
    out.reserve(24480);
    note(out, 6240, 1318.5);
    note(out, 12480, 1760.0);
    silence(out, 5760);
    return out;
}

std::vector<float> call_tone() {
    std::vector<float> out;
    // Two blocks of 3 * (5280 + 2880) + 10560 = 35040 samples, 1.46 s in all.
    out.reserve(70080);
    for (int block = 0; block < 2; ++block) {
        for (int b = 0; b < 3; ++b) {
            burst(out, 5280);
            silence(out, 2880);
        }
        silence(out, 10560);
    }
    return out;
}

void fade(std::span<float> samples) {
    const std::size_t n = samples.size();
    // At most half the samples, so the two ramps never overlap: 4 samples are scaled by 0, 0.5,
    // 0.5 and 0. Below 2 samples m is 0 and nothing is touched.
    const std::size_t m = std::min<std::size_t>(n / 2, 240);
    for (std::size_t j = 0; j < m; ++j) {
        const float f = static_cast<float>(j) / static_cast<float>(m);
        samples[j] *= f;
        samples[n - 1 - j] *= f;
    }
}

}  // namespace engine::tones

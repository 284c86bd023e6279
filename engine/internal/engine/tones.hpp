#pragma once

// The alert tones that precede an announcement, and the edge fade of speech.
// 48 kHz mono, full scale +-1.

#include <span>
#include <vector>

namespace engine::tones {

// Two decaying notes and silence: 24480 samples (510 ms).
std::vector<float> ping_tone();
// Three two-note bursts, a pause, and all of it again: 70080 samples (1.46 s).
std::vector<float> call_tone();
// Linear ramps of at most 240 samples (5 ms) at both ends; first and last become 0.
void fade(std::span<float> samples);

}  // namespace engine::tones

#pragma once

// Talker voices for the audio benchmarks: tones encoded as 10 ms Opus frames the jitter buffer takes.

#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "engine/audio.hpp"
#include "engine/jitter.hpp"

namespace bench {

inline std::vector<float> sine(double freq, std::size_t n, std::size_t offset) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * freq *
                                                   static_cast<double>(offset + i) / 48000.0));
    }
    return out;
}

// 100 distinct frames of a tone, as the given encoder makes them.
inline std::vector<engine::jitter::RxPacket> encodedFrames(OpusEncoder* encoder, double freq) {
    using engine::audio::kFrame;
    std::vector<engine::jitter::RxPacket> frames;
    for (std::size_t i = 0; i < 100; ++i) {
        const auto pcm = sine(freq, kFrame, i * kFrame);
        std::uint8_t bytes[400];
        const int length = opus_encode_float(encoder, pcm.data(), static_cast<int>(kFrame), bytes, sizeof bytes);
        engine::jitter::RxPacket packet;
        engine::jitter::RxPacket::fill(packet, std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)),
                                       0, 0);
        frames.push_back(packet);
    }
    return frames;
}

}  // namespace bench

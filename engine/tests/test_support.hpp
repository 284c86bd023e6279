#pragma once

// Helpers shared by the engine tests: a clock the test drives, a real Opus
// encoder, and tone generation.

#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "engine/jitter.hpp"
#include "engine/shared.hpp"

namespace engine::test {

// A monotonic clock that moves only when the test says so.
struct FakeClock {
    static inline std::atomic<std::int64_t> ns{1'000'000'000'000};
    static Instant now() { return Instant(std::chrono::nanoseconds(ns.load())); }
    static void advance(std::chrono::nanoseconds d) { ns.fetch_add(d.count()); }
};

class Encoder {
  public:
    Encoder() {
        int err = 0;
        enc_ = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
        if (err != OPUS_OK) throw std::runtime_error("opus encoder");
        opus_encoder_ctl(enc_, OPUS_SET_BITRATE(32000));
        opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(10));
        opus_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(7));
    }
    ~Encoder() { opus_encoder_destroy(enc_); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // One 480-sample frame into a packet for `slot` at media time `timestamp`.
    jitter::RxPacket encode(const float* frame, std::uint64_t timestamp, std::uint8_t slot) {
        std::uint8_t out[400];
        const int len = opus_encode_float(enc_, frame, 480, out, sizeof out);
        if (len < 0) throw std::runtime_error("opus encode");
        jitter::RxPacket p;
        jitter::RxPacket::fill(p, std::span<const std::uint8_t>(out, static_cast<std::size_t>(len)),
                               timestamp, slot);
        return p;
    }

  private:
    OpusEncoder* enc_ = nullptr;
};

// A continuous sine; successive calls continue the phase.
class Sine {
  public:
    Sine(double freq, double amplitude) : freq_(freq), amplitude_(amplitude) {}
    std::vector<float> next(std::size_t n) {
        std::vector<float> out(n);
        for (auto& v : out) {
            v = static_cast<float>(
                amplitude_ * std::sin(2.0 * std::numbers::pi * freq_ * (double)i_++ / 48000.0));
        }
        return out;
    }

  private:
    double freq_;
    double amplitude_;
    std::uint64_t i_ = 0;
};

inline float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

}  // namespace engine::test

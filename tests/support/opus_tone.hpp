/*
 * Turns a sine into Opus packets and back into samples, so that a test can check by pitch which
 * tone came through. One encoder object feeds one stream, whose packets go in order to one
 * decoder, since both codecs keep state between frames. The decoder piles up its output for the
 * frequency search, which reads the whole run at once.
 */
#pragma once

// Test audio: a sine tone as 10 ms Opus frames, a decoder, and the tone's frequency found again.

#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace test_audio {

class ToneEncoder {
  public:
    explicit ToneEncoder(double frequency) : frequency_(frequency) {
        int err = 0;
        enc_ = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    }
    ~ToneEncoder() { opus_encoder_destroy(enc_); }
    // The object owns the raw encoder, so a copy would destroy it twice.
    ToneEncoder(const ToneEncoder&) = delete;
    ToneEncoder& operator=(const ToneEncoder&) = delete;

    std::vector<std::uint8_t> next_frame() {
        float pcm[480];
        for (float& s : pcm) {
            // The sample count carries on across frames: 440 Hz makes 4.4 cycles in 480 samples,
            // so starting each frame at zero would break the wave.
            s = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency_ *
                                                  static_cast<double>(sample_++) / 48000.0));
        }
        std::vector<std::uint8_t> out(400);
        const auto n =
            opus_encode_float(enc_, pcm, 480, out.data(), static_cast<opus_int32>(out.size()));
        // A failed encode gives an empty packet.
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

  private:
    OpusEncoder* enc_ = nullptr;
    double frequency_;
    std::uint64_t sample_ = 0;
};

class Decoder {
  public:
    Decoder() {
        int err = 0;
        dec_ = opus_decoder_create(48000, 1, &err);
    }
    ~Decoder() { opus_decoder_destroy(dec_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void decode(const std::vector<std::uint8_t>& packet) {
        // Room for 120 ms at 48 kHz, the longest Opus packet.
        float pcm[5760];
        const int n = opus_decode_float(dec_, packet.data(), static_cast<opus_int32>(packet.size()),
                                        pcm, 5760, 0);
        if (n > 0) samples.insert(samples.end(), pcm, pcm + n);
    }
    std::vector<float> samples;

  private:
    OpusDecoder* dec_ = nullptr;
};

// The strongest frequency on a 10 Hz grid from 100 Hz to 4 kHz (Goertzel), after the
// decoder's first 100 ms while it settles.
inline double dominant_frequency(const std::vector<float>& samples) {
    const std::size_t skip = std::min<std::size_t>(samples.size(), 4800);
    double best = 0;
    // Below any real power, so silence or input of at most 4800 samples yields 100; ties keep the
    // lower frequency.
    double best_power = -1;
    for (double f = 100; f <= 4000; f += 10) {
        const double c = 2 * std::cos(2 * std::numbers::pi * f / 48000.0);
        double s1 = 0;
        double s2 = 0;
        for (std::size_t i = skip; i < samples.size(); ++i) {
            const double s0 = samples[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

}  // namespace test_audio

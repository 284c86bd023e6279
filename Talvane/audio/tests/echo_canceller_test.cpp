// The microphone's echo canceller with the real processing: what the headset plays and the
// microphone picks up again is taken out; the director's own voice is kept.

#include "echo_canceller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "block_framer.hpp"

namespace talvane {
namespace {

double rms(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// Runs `seconds` of far end and microphone through the canceller in the sound server's slices.
std::vector<float> run(const std::vector<float>& far, const std::vector<float>& mic) {
    auto echo = EchoCanceller::create(16);
    EXPECT_TRUE(echo);
    BlockFramer microphone(EchoCanceller::blockFrames);
    std::vector<float> cleaned;
    constexpr std::size_t slice = 256;
    for (std::size_t at = 0; at + slice <= mic.size(); at += slice) {
        echo->analyzePlayback(far.data() + at, nullptr, slice);
        microphone.take(mic.data() + at, slice, [&](const float* block) {
            float near[EchoCanceller::blockFrames];
            std::copy(block, block + EchoCanceller::blockFrames, near);
            echo->cancelEcho(near);
            cleaned.insert(cleaned.end(), near, near + EchoCanceller::blockFrames);
        });
    }
    return cleaned;
}

TEST(EchoCanceller, HandsOnOnlyWholeTenMillisecondBlocks) {
    std::vector<float> silence(48000, 0.0f);
    const auto cleaned = run(silence, silence);
    // 187 slices of 256 frames make 99 complete blocks of 480.
    EXPECT_EQ(cleaned.size(), 47872u / 480u * 480u);
}

TEST(EchoCanceller, RemovesTheHeadsetsEchoFromTheMicrophone) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    constexpr std::size_t seconds = 8;
    constexpr std::size_t delay = 768;  // 16 ms from headset to microphone
    std::vector<float> far(48000 * seconds);
    for (auto& s : far) s = noise(random);
    std::vector<float> mic(far.size(), 0.0f);
    for (std::size_t i = delay; i < mic.size(); ++i) mic[i] = 0.5f * far[i - delay];

    const auto cleaned = run(far, mic);
    const std::size_t lastSecond = cleaned.size() - 48000;
    const double before = rms(mic.data() + lastSecond, 48000);
    const double after = rms(cleaned.data() + lastSecond, 48000);
    // At least 10 dB less echo once the canceller has converged.
    EXPECT_LT(after, before / std::sqrt(10.0)) << before << " -> " << after;
}

TEST(EchoCanceller, KeepsTheDirectorsVoiceWhenNothingPlays) {
    constexpr std::size_t seconds = 3;
    std::vector<float> far(48000 * seconds, 0.0f);
    std::vector<float> mic(far.size());
    for (std::size_t i = 0; i < mic.size(); ++i) {
        mic[i] =
            static_cast<float>(0.2 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
    }
    const auto cleaned = run(far, mic);
    const std::size_t lastSecond = cleaned.size() - 48000;
    EXPECT_GT(rms(cleaned.data() + lastSecond, 48000), 0.5 * rms(mic.data() + lastSecond, 48000));
}

// A millisecond's click every 200 ms over two seconds.
std::vector<float> clickTrain() {
    std::vector<float> mic(48000 * 2, 0.0f);
    for (std::size_t at = 4800; at + 48 < mic.size(); at += 9600) {
        std::fill(mic.begin() + static_cast<std::ptrdiff_t>(at),
                  mic.begin() + static_cast<std::ptrdiff_t>(at + 48), 0.9f);
    }
    return mic;
}

// How many samples later than its input the output lines up best with it, over four clicks of
// the train; looked for up to half the train's period, so that a delay of whole blocks more
// shows as itself. Nothing when the output is too short to look that far.
std::optional<std::size_t> alignment(const std::vector<float>& input,
                                     const std::vector<float>& output) {
    constexpr std::size_t from = 48000;
    constexpr std::size_t span = 9600 * 4;
    constexpr std::size_t longest = 4800;
    if (input.size() < from + span || output.size() < from + span + longest) return std::nullopt;
    std::vector<double> energyBefore(output.size() + 1, 0.0);
    for (std::size_t i = 0; i < output.size(); ++i) {
        energyBefore[i + 1] = energyBefore[i] + static_cast<double>(output[i]) * output[i];
    }
    const double inputEnergy = rms(input.data() + from, span) * std::sqrt(double{span});
    std::size_t best = 0;
    double bestCorrelation = -1;
    for (std::size_t lag = 0; lag < longest; ++lag) {
        double product = 0;
        for (std::size_t i = from; i < from + span; ++i) {
            if (input[i] != 0) product += input[i] * output[i + lag];
        }
        const double outputEnergy =
            std::sqrt(energyBefore[from + lag + span] - energyBefore[from + lag]);
        if (outputEnergy == 0) continue;
        const double correlation = product / (inputEnergy * outputEnergy);
        if (correlation > bestCorrelation) {
            bestCorrelation = correlation;
            best = lag;
        }
    }
    return best;
}

TEST(EchoCanceller, KeepsTheShapeOfAClickWhenNothingPlays) {
    // A millisecond's click every 200 ms into a microphone with nothing in the headset: what is
    // handed on is the click, only later (the canceller takes its time), not a bent copy of it.
    constexpr std::size_t click = 48;
    const std::vector<float> mic = clickTrain();
    const std::vector<float> far(mic.size(), 0.0f);
    const auto cleaned = run(far, mic);
    // The last click whole within the output, at whatever delay fits it best.
    const std::size_t last = 4800 + 9600 * 9;
    const double sent = rms(mic.data() + last, click) * std::sqrt(double{click});
    double best = 0;
    for (std::size_t delay = 0; delay < 1200 && last + delay + 480 <= cleaned.size(); ++delay) {
        const float* heard = cleaned.data() + last + delay;
        double product = 0;
        for (std::size_t i = 0; i < click; ++i) product += heard[i] * 0.9;
        const double energy = rms(heard - 240, 960) * std::sqrt(960.0);
        if (energy > 0) best = std::max(best, product / (sent * energy));
    }
    EXPECT_GT(best, 0.95);
}

TEST(EchoCanceller, DelaysTheMicrophoneNoMoreThanTheCancellingItselfNeeds) {
    // Every sample of delay here is paid on every word the director says to the crew. The
    // processing's floor at 48 kHz is 382 samples (7.96 ms): 46 for splitting into three 16 kHz
    // bands and joining them again, and 112 at the band rate (7 ms) in the canceller: 48 from
    // regrouping its 80-sample frames into 64-sample blocks, 64 from overlapping the suppressor's
    // windows. Anything more is ours: a block held back, a resampler, a stage that looks ahead.
    const std::vector<float> mic = clickTrain();
    const std::vector<float> far(mic.size(), 0.0f);
    const auto cleaned = run(far, mic);
    const auto delay = alignment(mic, cleaned);
    ASSERT_TRUE(delay);
    EXPECT_LE(*delay, 382u);
}

TEST(EchoCanceller, NothingFromBeforeAGapComesOutAfterIt) {
    // A click at the very end of the last block before the audio was held up: the processing
    // still holds it, and would hand it on in the first block after the gap, late by the gap.
    for (bool told : {false, true}) {
        SCOPED_TRACE(told ? "told of the gap" : "not told");
        auto echo = EchoCanceller::create(16);
        ASSERT_TRUE(echo);
        float silence[EchoCanceller::blockFrames] = {};
        float block[EchoCanceller::blockFrames] = {};
        for (int k = 0; k < 50; ++k) {
            std::fill(block, block + EchoCanceller::blockFrames, 0.0f);
            echo->analyzePlayback(silence, nullptr, EchoCanceller::blockFrames);
            echo->cancelEcho(block);
        }
        std::fill(block, block + EchoCanceller::blockFrames, 0.0f);
        for (std::size_t i = EchoCanceller::blockFrames - 48; i < EchoCanceller::blockFrames; ++i)
            block[i] = (i % 2 == 0) ? 0.8f : -0.8f;
        echo->analyzePlayback(silence, nullptr, EchoCanceller::blockFrames);
        echo->cancelEcho(block);
        if (told) echo->afterGap();
        std::fill(block, block + EchoCanceller::blockFrames, 0.0f);
        echo->analyzePlayback(silence, nullptr, EchoCanceller::blockFrames);
        echo->cancelEcho(block);
        const double after = rms(block, EchoCanceller::blockFrames);
        if (told) {
            EXPECT_LT(after, 1e-4);
        } else {
            EXPECT_GT(after, 0.01) << "the click comes out after the gap";
        }
    }
}

}  // namespace
}  // namespace talvane

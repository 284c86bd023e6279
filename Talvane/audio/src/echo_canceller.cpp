#include "echo_canceller.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

namespace talvane {

namespace {

// The processing delays the microphone by 382 samples here whatever it is told of the echo path:
// 46 in the split into three 16 kHz bands and back, the rest in the canceller's own framing and
// overlapping windows at the band rate (7 ms at any rate). A lower rate would only spare the
// split, and resampling there and back costs more than the split does, and narrows the voice.
constexpr int rate = 48000;
// What the processing still hands on of a block once the next one is in: its delay, and the
// suppressor's overlapping windows at the band rate (64 samples there) smearing the last of it.
constexpr std::size_t heldOver = 382 + 64;

}  // namespace

std::unique_ptr<EchoCanceller> EchoCanceller::create(int streamDelayMs) {
    webrtc::Config config;
    // The sound server reports its delays loosely; let the canceller find the echo path itself.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
    if (apm == nullptr) return nullptr;
    const webrtc::ProcessingConfig processing{
        {webrtc::StreamConfig(rate, 1), webrtc::StreamConfig(rate, 1),
         webrtc::StreamConfig(rate, 1), webrtc::StreamConfig(rate, 1)}};
    if (apm->Initialize(processing) != webrtc::AudioProcessing::kNoError ||
        apm->echo_cancellation()->enable_drift_compensation(false) != 0 ||
        apm->echo_cancellation()->Enable(true) != 0 ||
        apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) != 0 ||
        apm->gain_control()->Enable(true) != 0 ||
        // The processing's own high-pass filter works on its split bands and smears every
        // transient into a dip and a long undershoot; the voice encoder high-passes speech by
        // itself.
        apm->high_pass_filter()->Enable(false) != 0) {
        delete apm;
        return nullptr;
    }
    // A few blocks of silence let the processing make its lazy allocations here, on the main
    // thread, rather than in the first audio callbacks.
    float silence[blockFrames] = {};
    float* channel = silence;
    const webrtc::StreamConfig mono(rate, 1);
    for (int block = 0; block < 20; ++block) {
        (void)apm->ProcessReverseStream(&channel, mono, mono, &channel);
        apm->set_stream_delay_ms(streamDelayMs);
        (void)apm->ProcessStream(&channel, mono, mono, &channel);
    }
    return std::unique_ptr<EchoCanceller>(new EchoCanceller(apm, streamDelayMs));
}

EchoCanceller::EchoCanceller(webrtc::AudioProcessing* apm, int streamDelayMs)
    : apm_(apm), streamDelayMs_(streamDelayMs) {}

EchoCanceller::~EchoCanceller() {
    delete apm_;
}

void EchoCanceller::cancelEcho(float* block) {
    const webrtc::StreamConfig mono(rate, 1);
    apm_->set_stream_delay_ms(streamDelayMs_);
    // A failed block is passed on unprocessed rather than lost.
    (void)apm_->ProcessStream(&block, mono, mono, &block);
    if (gap_) {
        gap_ = false;
        std::fill(block, block + heldOver, 0.0f);
        // What follows comes in from silence, with no step.
        const std::size_t ramp = blockFrames - heldOver;
        for (std::size_t i = 0; i < ramp; ++i)
            block[heldOver + i] *= static_cast<float>(i) / static_cast<float>(ramp);
    }
}

void EchoCanceller::analyzePlayback(const float* left, const float* right, std::size_t frames) {
    const webrtc::StreamConfig mono(rate, 1);
    std::size_t at = 0;
    while (at < frames) {
        const std::size_t take = std::min(frames - at, blockFrames - farFill_);
        for (std::size_t i = 0; i < take; ++i) {
            const float l = left[at + i];
            farBlock_[farFill_ + i] = right != nullptr ? (l + right[at + i]) * 0.5f : l;
        }
        farFill_ += take;
        at += take;
        if (farFill_ < blockFrames) break;
        farFill_ = 0;
        float* channel = farBlock_;
        (void)apm_->ProcessReverseStream(&channel, mono, mono, &channel);
    }
}

}  // namespace talvane

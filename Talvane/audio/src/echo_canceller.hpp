#pragma once

// Echo cancellation and automatic gain for the director's microphone, in 10 ms blocks at 48 kHz,
// with what the headset plays as the far-end reference. Both directions are fed from the same
// audio thread; nothing here allocates once created.

#include <cstddef>
#include <memory>

namespace webrtc {
class AudioProcessing;
}

namespace talvane {

class EchoCanceller {
  public:
    static constexpr std::size_t blockFrames = 480;

    // Nothing when the processing cannot be set up.
    static std::unique_ptr<EchoCanceller> create(int streamDelayMs);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // Cleans one 10 ms block of microphone in place. The processing keeps its own time by the
    // blocks it is given: each should come with the playback of its own 10 ms, not in runs of
    // several with none in between.
    void cancelEcho(float* block);
    // The microphone had a gap the listeners heard (the audio was held up): what the processing
    // still holds from before it is long due, and the next block hands it on silenced.
    void afterGap() { gap_ = true; }
    // The mix just sent to the headset (`right` null on a mono output).
    void analyzePlayback(const float* left, const float* right, std::size_t frames);

  private:
    EchoCanceller(webrtc::AudioProcessing* apm, int streamDelayMs);

    webrtc::AudioProcessing* apm_;
    int streamDelayMs_;
    bool gap_ = false;
    float farBlock_[blockFrames] = {};
    std::size_t farFill_ = 0;
};

}  // namespace talvane

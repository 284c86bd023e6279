#pragma once

// Show audio from one of the computer's inputs, handed as 48 kHz mono to the feed's own engine.
// The capture owns that engine; its connection to the server is the feed runner's business.

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/audio_backends.hpp"
#include "audio/audio_input.hpp"

namespace intercom_engine {
class Engine;
}

namespace talvane {

class SampleRateConverter;

class FeedCapture final : private CaptureClient {
  public:
    struct CaptureError {
        enum class Kind { unknownRate, failed };
        Kind kind = Kind::failed;
        QString deviceName;        // unknownRate
        QString step;              // failed
        std::int32_t status = -1;  // failed

        static CaptureError unknownRate(const QString& deviceName);
        static CaptureError failed(const QString& step, std::int32_t status);
        // "Couldn't read <name>'s sample rate." or "Couldn't <step> (<status>)"
        QString description() const;
        bool operator==(const CaptureError&) const = default;
    };

    static constexpr std::uint32_t blockCapacity = 4096;
    // 4096 frames upsampled sixfold, as from 8 kHz.
    static constexpr std::uint32_t resampledCapacity = 24576;

    // A new engine, capturing through the sound server.
    FeedCapture();
    explicit FeedCapture(std::unique_ptr<CaptureBackend> backend,
                         EngineAudioEntry entry = EngineAudioEntry::engine(),
                         const AudioClock& clock = AudioClock::system());
    // Stops the stream before the buffers and the engine go.
    ~FeedCapture() override;
    FeedCapture(const FeedCapture&) = delete;
    FeedCapture& operator=(const FeedCapture&) = delete;

    // Captures `left` (and `right`, mixed down) of `device`; a running capture is replaced.
    [[nodiscard]] std::optional<CaptureError> start(const AudioInput& device, int left,
                                                    std::optional<int> right);
    // Once this returns no callback touches the engine any more. The engine stays connected.
    void stop();

    intercom_engine::Engine& engine() { return *engine_; }
    bool isRunning() const { return stream_ != nullptr; }
    bool isStereo() const { return stereo_; }
    bool hasConverter() const { return converter_ != nullptr; }
    double inputRate() const { return inputRate_; }
    // Clock time (nanoseconds of the capture's clock) of the last block the device delivered;
    // the start counts as one. 0 before the first start.
    std::uint64_t lastRender() const { return lastRender_.load(std::memory_order_relaxed); }
    // The same clock's time now, to compare with lastRender.
    std::uint64_t clockNanoseconds() const { return clock_->nowNanoseconds(); }

    // The stream's callback, public so a test can drive it as the audio thread would.
    std::int32_t inputCallback(const float* left, const float* right,
                               std::uint32_t frames) override;

  private:
    std::unique_ptr<intercom_engine::Engine> engine_;
    std::unique_ptr<CaptureBackend> backend_;
    EngineAudioEntry entry_;
    const AudioClock* clock_;
    std::unique_ptr<CaptureStream> stream_;
    std::uint64_t handle_ = 0;
    bool stereo_ = false;
    std::unique_ptr<float[]> mono_;
    std::unique_ptr<float[]> resampled_;
    std::unique_ptr<float[]> discard_;
    std::unique_ptr<SampleRateConverter> converter_;
    double inputRate_ = 48000;
    std::atomic<std::uint64_t> lastRender_{0};
};

}  // namespace talvane

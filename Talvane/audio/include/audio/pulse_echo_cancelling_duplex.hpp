#pragma once

// The director station's connection to the computer's own microphone and headset: a duplex stream
// with echo cancellation whose microphone fills a ring and whose output the engine's real-time
// entry fills, in chunks of at most 4096 frames.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/audio_backends.hpp"

namespace talvane {

class PulseEchoCancellingDuplex final : private DuplexAudioClient {
  public:
    struct AudioError {
        QString step;
        std::int32_t status = -1;
        // The server had no headset for the streams (only its dummy output or the monitor of an
        // output, or no device of a kind at all): a headset plugged in makes the next start work.
        bool noHeadset = false;
        // "Audio <step> failed (<status>)"
        QString description() const;
        bool operator==(const AudioError&) const = default;
    };

    static constexpr std::uint32_t micCapacity = 16384;
    static constexpr std::int64_t ringCapacity = 32768;
    static constexpr std::uint32_t chunkFrames = 4096;
    static constexpr std::uint32_t framesPerSlice = 256;
    // 20 ms at 48 kHz: backlog beyond what a callback needs that is thrown away at once.
    static constexpr std::int64_t skipAheadSlack = 960;

    // The default microphone and output of the sound server, with echo cancellation.
    PulseEchoCancellingDuplex();
    explicit PulseEchoCancellingDuplex(std::unique_ptr<DuplexAudioBackend> backend,
                                       EngineAudioEntry entry = EngineAudioEntry::engine());
    // Tears the stream down before the buffers go.
    ~PulseEchoCancellingDuplex() override;
    PulseEchoCancellingDuplex(const PulseEchoCancellingDuplex&) = delete;
    PulseEchoCancellingDuplex& operator=(const PulseEchoCancellingDuplex&) = delete;

    // Builds and starts a new stream feeding the engine behind `handle`; a running one is torn down
    // first. On failure nothing runs and the error names the step.
    [[nodiscard]] std::optional<AudioError> start(std::uint64_t handle);
    // Once this returns no callback touches the engine any more, so it may be released.
    void stop();

    bool isRunning() const { return stream_ != nullptr; }
    // The running stream stopped on its own (its device went), or the server moved it onto no
    // headset: the callbacks no longer come until a new start.
    bool failed() const {
        return stream_ != nullptr && (stream_->failed() || stream_->offHeadset());
    }
    bool isStereo() const { return isStereo_; }
    // How the running stream's microphone went into the engine; nothing while none runs.
    MicrophonePace microphonePace() const {
        return stream_ != nullptr ? stream_->microphonePace() : MicrophonePace{};
    }
    std::uint64_t handle() const { return handle_; }

    // Ring state, for tests and diagnostics; read only while no stream runs or from the audio
    // thread.
    std::int64_t backlog() const { return fifoWrite_ - fifoRead_; }
    bool micStarted() const { return micStarted_; }

    // The stream's two callbacks, public so a test can drive them as the audio thread would.
    std::int32_t inputCallback(const float* samples, std::uint32_t frames) override;
    void renderCallback(float* left, float* right, std::uint32_t frames) override;

  private:
    void tearDown();

    std::unique_ptr<DuplexAudioBackend> backend_;
    EngineAudioEntry entry_;
    std::unique_ptr<DuplexStream> stream_;
    std::uint64_t handle_ = 0;
    std::unique_ptr<float[]> fifo_;
    std::int64_t fifoRead_ = 0;
    std::int64_t fifoWrite_ = 0;
    std::unique_ptr<float[]> micOut_;
    bool micStarted_ = false;
    bool isStereo_ = false;
};

}  // namespace talvane

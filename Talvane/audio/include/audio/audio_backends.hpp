#pragma once

// The seams between the computer's audio and the logic that serves the engine. The sound-server
// implementations live in this folder's sources; tests drive the same logic through fakes.
//
// A backend stream is configured step by step, each step answering with a status (0 = success, any
// other value is the sound server's own code). Destroying a stream disposes of it.

#include <cstdint>
#include <memory>

namespace talvane {

struct AudioInput;

// 32-bit float samples, one buffer per channel.
struct AudioStreamFormat {
    double sampleRate = 48000;
    std::uint32_t channels = 1;
    bool operator==(const AudioStreamFormat&) const = default;
};

// The engine's two real-time entries. Tests point them at recorders.
struct EngineAudioEntry {
    void (*process)(std::uint64_t handle, const float* input, float* output,
                    std::uint32_t frames) = nullptr;
    void (*processStereo)(std::uint64_t handle, const float* input, float* left, float* right,
                          std::uint32_t frames) = nullptr;

    // The engine library's own entries.
    static EngineAudioEntry engine();
};

// A monotonic clock in nanoseconds, readable from an audio thread.
class AudioClock {
  public:
    virtual ~AudioClock() = default;
    virtual std::uint64_t nowNanoseconds() const = 0;

    // The system's monotonic clock.
    static const AudioClock& system();
};

// --- Duplex audio (microphone in, headset out) ---------------------------------------------

// What a duplex stream calls on its audio thread. Both calls come from the same thread, one after
// the other, never at the same time.
class DuplexAudioClient {
  public:
    virtual ~DuplexAudioClient() = default;
    // A block of microphone samples, 48 kHz mono, already echo-cancelled.
    virtual std::int32_t inputCallback(const float* samples, std::uint32_t frames) = 0;
    // Fill `frames` samples of output; `right` is null on a mono output.
    virtual void renderCallback(float* left, float* right, std::uint32_t frames) = 0;
};

// How the microphone's blocks went into the cycles since the stream started.
struct MicrophonePace {
    std::uint64_t cycles = 0;
    std::uint64_t standIns = 0;  // silent cycles in place of a block that was late
    // Times the server handed the microphone over late: one that is late again within ten
    // seconds has the delay that covers its lateness kept until it has been on time for ten.
    std::uint64_t late = 0;
    // Blocks lost because the server handed over more at once than the stream carries.
    std::uint64_t lost = 0;
    // Times the crew heard the microphone break up by the server's own cycle, what it hands over
    // at once when on time: larger than the stream carries, so blocks were lost, or longer than
    // a gap the crew hear, so one came whenever it was a cycle late. A smaller buffer size mends
    // it.
    std::uint64_t brokenUp = 0;
    // Times the microphone went missing for long enough to be heard otherwise: the computer held
    // the audio or the server up, and the crew heard a gap.
    std::uint64_t heldUp = 0;
    // Blocks left out so the microphone's delay stays what the server's pace needs.
    std::uint64_t dropped = 0;
    std::uint64_t waitedNs = 0;  // what the blocks that went waited for their cycles, in all
    // The microphone has brought nothing for seconds while the cycles went on: the server keeps
    // the stream but its source has stopped, and the crew hear nothing of the director.
    bool silent = false;
    bool operator==(const MicrophonePace&) const = default;
};

class DuplexStream {
  public:
    virtual ~DuplexStream() = default;
    virtual std::int32_t enableMicrophone() = 0;
    virtual std::int32_t enableOutput() = 0;
    virtual std::int32_t setMicrophoneFormat(const AudioStreamFormat& format) = 0;
    virtual std::int32_t setOutputFormat(const AudioStreamFormat& format) = 0;
    virtual std::int32_t setMaximumFramesPerSlice(std::uint32_t frames) = 0;
    virtual std::int32_t setInputCallback(DuplexAudioClient* client) = 0;
    virtual std::int32_t setRenderCallback(DuplexAudioClient* client) = 0;
    virtual std::int32_t initialize() = 0;
    virtual std::int32_t start() = 0;
    // After stop returns no callback runs any more.
    virtual void stop() = 0;
    virtual void uninitialize() = 0;
    // The started stream stopped on its own: its device went, or the sound server dropped it. It
    // stays so until the stream is destroyed; readable from any thread.
    virtual bool failed() const = 0;
    // The server has the streams on no headset and no real device of the kind to move them to:
    // the playback on its dummy output or on no device, the recording on the monitor of an output
    // or on no device; or it refused a stream for want of any device of its kind. Known once
    // initialize returned (whether it succeeded or not); once seen, the callbacks no longer come
    // and it stays so until the stream is destroyed; readable from any thread.
    virtual bool offHeadset() const = 0;
    // Readable from any thread.
    virtual MicrophonePace microphonePace() const = 0;
};

class DuplexAudioBackend {
  public:
    struct Created {
        std::int32_t status = 0;
        std::unique_ptr<DuplexStream> stream;
    };
    virtual ~DuplexAudioBackend() = default;
    // Whether a duplex stream can be made at all.
    virtual bool findStream() = 0;
    virtual Created createStream() = 0;
};

// --- Capture of one input device ------------------------------------------------------------

// What a capture stream calls on its audio thread with each block: the two picked channels at the
// device's own rate (`right` repeats the left channel when only one was picked).
class CaptureClient {
  public:
    virtual ~CaptureClient() = default;
    virtual std::int32_t inputCallback(const float* left, const float* right,
                                       std::uint32_t frames) = 0;
};

class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    virtual std::int32_t enableInput() = 0;
    virtual std::int32_t disableOutput() = 0;
    virtual std::int32_t setDevice(const AudioInput& device) = 0;
    // Device channel numbers, zero-based, for the stream's two output channels.
    virtual std::int32_t setChannelMap(std::int32_t left, std::int32_t right) = 0;
    virtual std::int32_t setFormat(const AudioStreamFormat& format) = 0;
    virtual std::int32_t setMaximumFramesPerSlice(std::uint32_t frames) = 0;
    virtual std::int32_t setInputCallback(CaptureClient* client) = 0;
    virtual std::int32_t initialize() = 0;
    virtual std::int32_t start() = 0;
    // After stop returns no callback runs any more.
    virtual void stop() = 0;
    virtual void uninitialize() = 0;
};

class CaptureBackend {
  public:
    struct Created {
        std::int32_t status = 0;
        std::unique_ptr<CaptureStream> stream;
    };
    virtual ~CaptureBackend() = default;
    // The device's nominal rate in hertz; 0 when it cannot be read.
    virtual double nominalSampleRate(const AudioInput& device) = 0;
    virtual bool findStream() = 0;
    virtual Created createStream() = 0;
};

}  // namespace talvane

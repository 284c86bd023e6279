/*
 * Stands in for the sound hardware and the engine, so that audio code can be driven through its
 * failures without a device. The fake backends and the streams they make write to one
 * StreamScript, which the test owns and which must outlive them, as they hold it by reference. A
 * step adds its name to the script and answers with the status the test has filed under that name,
 * or 0. EngineRecorder keeps its records in static storage, so they last from one test to the next
 * until reset().
 */
#pragma once

// Fakes of the audio seams: backends whose every step can be made to fail, an engine entry that
// records what it was handed, and a clock the test sets.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_backends.hpp"
#include "audio/audio_input.hpp"

namespace talvane::testing {

// What the engine's real-time entry was handed, one record per call.
struct EngineCall {
    std::uint64_t handle = 0;
    bool stereo = false;
    bool hadInput = false;
    // A copy, so it still holds once the caller reuses its buffer. Empty when `hadInput` is false.
    std::vector<float> input;
    std::uint32_t frames = 0;
};

// Records every call of the engine entry. Outputs are filled with `outputValue` (left) and
// `-outputValue` (right) so a test can see the engine wrote them.
struct EngineRecorder {
    // Static because the entry is a pair of plain function pointers, which can't carry an object.
    // Nothing locks it: a test whose calls come from another thread must join that thread before
    // it reads.
    static inline std::vector<EngineCall> calls;
    static inline float outputValue = 0.25f;

    // Leaves `outputValue` alone, so a test that changes it has to put it back.
    static void reset() { calls.clear(); }
    static EngineAudioEntry entry() { return EngineAudioEntry{&process, &processStereo}; }

    static void record(std::uint64_t handle, bool stereo, const float* input,
                       std::uint32_t frames) {
        EngineCall call{handle, stereo, input != nullptr, {}, frames};
        // One sample per frame for the stereo entry as well: only its output has two channels.
        if (input != nullptr) call.input.assign(input, input + frames);
        calls.push_back(std::move(call));
    }
    static void process(std::uint64_t handle, const float* input, float* output,
                        std::uint32_t frames) {
        record(handle, false, input, frames);
        for (std::uint32_t i = 0; i < frames; ++i) output[i] = outputValue;
    }
    static void processStereo(std::uint64_t handle, const float* input, float* left, float* right,
                              std::uint32_t frames) {
        record(handle, true, input, frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // With 0.25 the left gets 0.25 and the right -0.25, so swapped or doubled channels
            // show.
            left[i] = outputValue;
            right[i] = -outputValue;
        }
    }
};

class FakeAudioClock final : public AudioClock {
  public:
    std::uint64_t nowNanoseconds() const override { return now.load(); }
    // Starts at one millisecond and moves only when it is written. Atomic, so a test may set it
    // while another thread reads it.
    std::atomic<std::uint64_t> now{1'000'000};
};

// The steps a fake stream was asked to do, and the statuses it answers with.
struct StreamScript {
    // A name carries its arguments, so a single request can be failed: "slice512" -> -1 refuses
    // 512 frames and lets other sizes pass.
    std::map<std::string, std::int32_t> failures;  // step name -> status
    std::vector<std::string> steps;
    // `created` and `disposed` only grow, while `live` is their difference: 0 at the end means
    // that every stream made was destroyed.
    int created = 0;
    int disposed = 0;
    int live = 0;
    // What a started duplex stream reports as failed().
    bool streamFailed = false;
    // What a duplex stream reports as offHeadset() once initialised.
    bool streamOffHeadset = false;
    // What a duplex stream reports of its microphone's blocks.
    MicrophonePace pace;

    std::int32_t step(const std::string& name) {
        // Noted before the lookup, so a step that fails is in the list too.
        steps.push_back(name);
        auto it = failures.find(name);
        return it == failures.end() ? 0 : it->second;
    }
};

class FakeDuplexStream final : public DuplexStream {
  public:
    explicit FakeDuplexStream(StreamScript& script) : script_(script) {
        ++script_.created;
        ++script_.live;
    }
    ~FakeDuplexStream() override {
        ++script_.disposed;
        --script_.live;
    }
    std::int32_t enableMicrophone() override { return script_.step("enableMicrophone"); }
    std::int32_t enableOutput() override { return script_.step("enableOutput"); }
    std::int32_t setMicrophoneFormat(const AudioStreamFormat& format) override {
        // Two channels give the step "micFormat2".
        return script_.step("micFormat" + std::to_string(format.channels));
    }
    std::int32_t setOutputFormat(const AudioStreamFormat& format) override {
        return script_.step("outputFormat" + std::to_string(format.channels));
    }
    std::int32_t setMaximumFramesPerSlice(std::uint32_t frames) override {
        return script_.step("slice" + std::to_string(frames));
    }
    std::int32_t setInputCallback(DuplexAudioClient* client) override {
        client_ = client;
        return script_.step("inputCallback");
    }
    std::int32_t setRenderCallback(DuplexAudioClient*) override {
        return script_.step("renderCallback");
    }
    std::int32_t initialize() override { return script_.step("initialize"); }
    std::int32_t start() override { return script_.step("start"); }
    // Returns nothing, so a status filed under "stop" has no effect; the step is only noted.
    void stop() override { script_.step("stop"); }
    void uninitialize() override { script_.step("uninitialize"); }
    // Read from the script at each call, so a test can make a running stream fail.
    bool failed() const override { return script_.streamFailed; }
    bool offHeadset() const override { return script_.streamOffHeadset; }
    MicrophonePace microphonePace() const override { return script_.pace; }

  private:
    StreamScript& script_;
    DuplexAudioClient* client_ = nullptr;
};

class FakeDuplexBackend final : public DuplexAudioBackend {
  public:
    explicit FakeDuplexBackend(StreamScript& script) : script_(script) {}
    bool findStream() override { return script_.step("find") == 0; }
    Created createStream() override {
        // The status itself is the condition: anything but 0 is passed on with no stream.
        if (auto status = script_.step("create")) return {status, nullptr};
        // Success without a stream. The key only has to be present, whatever its status, and it
        // isn't noted as a step.
        if (script_.failures.count("createNothing") != 0) return {0, nullptr};
        return {0, std::make_unique<FakeDuplexStream>(script_)};
    }

  private:
    StreamScript& script_;
};

class FakeCaptureStream final : public CaptureStream {
  public:
    explicit FakeCaptureStream(StreamScript& script) : script_(script) {
        ++script_.created;
        ++script_.live;
    }
    ~FakeCaptureStream() override {
        ++script_.disposed;
        --script_.live;
    }
    std::int32_t enableInput() override { return script_.step("enableInput"); }
    std::int32_t disableOutput() override { return script_.step("disableOutput"); }
    std::int32_t setDevice(const AudioInput& device) override {
        return script_.step("device:" + device.uid.toStdString());
    }
    std::int32_t setChannelMap(std::int32_t left, std::int32_t right) override {
        return script_.step("channels" + std::to_string(left) + "," + std::to_string(right));
    }
    std::int32_t setFormat(const AudioStreamFormat& format) override {
        // The rate is cut to a whole number: 44100 Hz with one channel gives "format44100x1".
        return script_.step("format" + std::to_string(static_cast<int>(format.sampleRate)) + "x" +
                            std::to_string(format.channels));
    }
    std::int32_t setMaximumFramesPerSlice(std::uint32_t frames) override {
        return script_.step("slice" + std::to_string(frames));
    }
    std::int32_t setInputCallback(CaptureClient*) override { return script_.step("inputCallback"); }
    std::int32_t initialize() override { return script_.step("initialize"); }
    std::int32_t start() override { return script_.step("start"); }
    void stop() override { script_.step("stop"); }
    void uninitialize() override { script_.step("uninitialize"); }

  private:
    StreamScript& script_;
};

class FakeCaptureBackend final : public CaptureBackend {
  public:
    FakeCaptureBackend(StreamScript& script, double rate) : script_(script), rate_(rate) {}
    // The same rate for whichever device is asked about.
    double nominalSampleRate(const AudioInput&) override { return rate_; }
    bool findStream() override { return script_.step("find") == 0; }
    Created createStream() override {
        if (auto status = script_.step("create")) return {status, nullptr};
        return {0, std::make_unique<FakeCaptureStream>(script_)};
    }

  private:
    StreamScript& script_;
    double rate_;
};

class FakeDeviceSource final : public AudioDeviceSource {
  public:
    // Starts as nullopt, which a caller can tell from an empty list of devices.
    std::optional<std::vector<AudioSourceRecord>> records;
    std::optional<std::vector<AudioSourceRecord>> sources() override { return records; }
};

}  // namespace talvane::testing

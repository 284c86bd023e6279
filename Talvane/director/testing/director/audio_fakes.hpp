/*
 * Lets tests run audio and speech code without devices and then inspect what it did. The fake
 * backends and the units they create share one UnitScript by reference: each scripted step is
 * logged there and answered with the status the test stored under its name. The script must
 * therefore outlive them. The engine recorder keeps its log in static storage, so it carries over
 * between tests until reset. The speech fakes hold public fields that a test fills beforehand and
 * reads afterwards.
 */
#pragma once

// Fakes of the audio seams: backends whose every step can be made to fail, an engine entry that
// records what it was handed, a clock the test sets, a synthesizer the test drives, and the
// engine's announcement queue and natural voice.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "director/announcer.hpp"
#include "director/announcer_voice.hpp"
#include "director/audio_backends.hpp"
#include "director/audio_input.hpp"
#include "director/speech_synthesizer.hpp"

namespace talvane::testing {

// What the engine's real-time entry was handed, one record per call.
struct EngineCall {
    std::uint64_t handle = 0;
    bool stereo = false;
    // Tells a null input from a real one of zero frames, since both leave `input` empty.
    bool hadInput = false;
    std::vector<float> input;
    std::uint32_t frames = 0;
};

// Records every call of the engine entry. Outputs are filled with `outputValue` (left) and
// `-outputValue` (right) so a test can see the engine wrote them.
struct EngineRecorder {
    // Static because the engine entry is a pair of plain function pointers with no context to
    // carry an object. There is no lock, so read it when no audio thread is calling.
    static inline std::vector<EngineCall> calls;
    static inline float outputValue = 0.25f;

    // Clears the log only; an outputValue changed by a test stays changed.
    static void reset() { calls.clear(); }
    static EngineAudioEntry entry() { return EngineAudioEntry{&process, &processStereo}; }

    // Copies the samples, so a test can look at them after the caller has reused its buffer. Both
    // entry functions log here before writing any output.
    static void record(std::uint64_t handle, bool stereo, const float* input,
                       std::uint32_t frames) {
        EngineCall call{handle, stereo, input != nullptr, {}, frames};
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
            left[i] = outputValue;
            right[i] = -outputValue;
        }
    }
};

class FakeAudioClock final : public AudioClock {
  public:
    std::uint64_t nowNanoseconds() const override { return now.load(); }
    // Atomic, so a test can move the time while another thread reads it. It starts at 1 ms and
    // stands still until the test changes it.
    std::atomic<std::uint64_t> now{1'000'000};
};

// The steps a fake unit was asked to do, and the statuses it answers with.
struct UnitScript {
    // Names carry their arguments, as in "slice256" or "outputFormat2", so a test can make one
    // variant fail and let others pass. A step not listed here succeeds.
    std::map<std::string, std::int32_t> failures;  // step name -> status
    std::vector<std::string> steps;
    int created = 0;
    int disposed = 0;
    // Units created minus units destroyed; 0 at the end of a test shows that none leaked.
    int live = 0;

    // Logs the step before looking up its status, so failed steps appear in the log too. The entry
    // is not used up: the step keeps failing until the test removes it.
    std::int32_t step(const std::string& name) {
        steps.push_back(name);
        auto it = failures.find(name);
        return it == failures.end() ? 0 : it->second;
    }
};

class FakeDuplexUnit final : public DuplexAudioUnit {
  public:
    explicit FakeDuplexUnit(UnitScript& script) : script_(script) {
        ++script_.created;
        ++script_.live;
    }
    ~FakeDuplexUnit() override {
        ++script_.disposed;
        --script_.live;
    }
    std::int32_t enableMicrophone() override { return script_.step("enableMicrophone"); }
    std::int32_t enableOutput() override { return script_.step("enableOutput"); }
    // The channel count is part of the name: a format with one channel logs "micFormat1".
    std::int32_t setMicrophoneFormat(const AudioStreamFormat& format) override {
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
    // There is no status to return, so a failure scripted for "stop" or "uninitialize" has no
    // effect beyond the log.
    void stop() override { script_.step("stop"); }
    void uninitialize() override { script_.step("uninitialize"); }

  private:
    UnitScript& script_;
    DuplexAudioClient* client_ = nullptr;
};

class FakeDuplexBackend final : public DuplexAudioBackend {
  public:
    explicit FakeDuplexBackend(UnitScript& script) : script_(script) {}
    bool findUnit() override { return script_.step("find") == 0; }
    // Three outcomes can be scripted: a failing "create" returns its status, an entry named
    // "createNothing" returns success with a null unit, and otherwise a unit is made.
    // "createNothing" counts by its presence, whatever its value, and is not logged as a step.
    Created createUnit() override {
        if (auto status = script_.step("create")) return {status, nullptr};
        if (script_.failures.count("createNothing") != 0) return {0, nullptr};
        return {0, std::make_unique<FakeDuplexUnit>(script_)};
    }

  private:
    UnitScript& script_;
};

class FakeCaptureUnit final : public CaptureUnit {
  public:
    explicit FakeCaptureUnit(UnitScript& script) : script_(script) {
        ++script_.created;
        ++script_.live;
    }
    ~FakeCaptureUnit() override {
        ++script_.disposed;
        --script_.live;
    }
    std::int32_t enableInput() override { return script_.step("enableInput"); }
    std::int32_t disableOutput() override { return script_.step("disableOutput"); }
    std::int32_t setDevice(const AudioInput& device) override {
        return script_.step("device:" + device.uid.toStdString());
    }
    // The pair is logged in one name, so left 0 and right 1 give "channels0,1".
    std::int32_t setChannelMap(std::int32_t left, std::int32_t right) override {
        return script_.step("channels" + std::to_string(left) + "," + std::to_string(right));
    }
    // The rate is cut to a whole number for the name: 48000.0 with one channel gives
    // "format48000x1".
    std::int32_t setFormat(const AudioStreamFormat& format) override {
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
    UnitScript& script_;
};

class FakeCaptureBackend final : public CaptureBackend {
  public:
    FakeCaptureBackend(UnitScript& script, double rate) : script_(script), rate_(rate) {}
    // Gives the same rate for every device and logs no step, so asking for it does not disturb an
    // expected step list.
    double nominalSampleRate(const AudioInput&) override { return rate_; }
    bool findUnit() override { return script_.step("find") == 0; }
    Created createUnit() override {
        if (auto status = script_.step("create")) return {status, nullptr};
        return {0, std::make_unique<FakeCaptureUnit>(script_)};
    }

  private:
    UnitScript& script_;
    double rate_;
};

class FakeDeviceSource final : public AudioDeviceSource {
  public:
    // Unset by default, so sources() first answers nullopt; a test that wants a server with no
    // sources must set an empty vector.
    std::optional<std::vector<AudioSourceRecord>> records;
    std::optional<std::vector<AudioSourceRecord>> sources() override { return records; }
};

// The engine's announcement queue as the announcer sees it.
class FakeAnnouncementOutput final : public AnnouncementOutput {
  public:
    struct Announcement {
        intercom_engine::AnnouncementTone tone;
        std::vector<float> speech;
    };
    // Keeps a copy of the speech in call order. stopAnnouncements() only counts and leaves this
    // list as it is.
    void announce(intercom_engine::AnnouncementTone tone,
                  const std::vector<float>& speech) override {
        announcements.push_back({tone, speech});
    }
    void stopAnnouncements() override { ++stops; }

    std::vector<Announcement> announcements;
    int stops = 0;
};

// A synthesizer whose utterances wait until the test renders or ends them.
class FakeSynthesizer final : public SpeechSynthesizer {
  public:
    // Holds a share of the sink, so it stays alive until the test delivers samples or ends the
    // utterance.
    struct Pending {
        SpeechUtterance utterance;
        std::shared_ptr<SpeechBufferSink> sink;
    };

    std::vector<SpeechVoice> installed;
    std::optional<SpeechVoice> byLanguage;
    std::vector<Pending> written;
    int stopped = 0;
    // When set, every utterance renders at once: `frames` samples at `rate`, then the end.
    std::optional<std::size_t> renderAtOnce;
    double rate = 24000;

    std::vector<SpeechVoice> voices() override { return installed; }
    std::optional<SpeechVoice> voiceForLanguage(const std::string&) override { return byLanguage; }
    // The utterance is logged first and then, if asked, rendered inside this same call. With
    // renderAtOnce at 240 and the rate at 24000, the sink gets 10 ms of samples at 0.5, followed
    // by the null buffer that marks the end.
    void write(const SpeechUtterance& utterance, std::shared_ptr<SpeechBufferSink> sink) override {
        written.push_back({utterance, sink});
        if (renderAtOnce) {
            std::vector<float> samples(*renderAtOnce, 0.5f);
            sink->speechBuffer(samples.data(), samples.size(), rate);
            sink->speechBuffer(nullptr, 0, rate);
        }
    }
    // Only counts. Waiting utterances stay in `written` and their sinks hear nothing, so the test
    // decides what arrives after a stop.
    void stopSpeaking() override { ++stopped; }
};

// The engine's natural voice; its calls may come from work threads.
class FakeNaturalVoice final : public NaturalVoiceApi {
  public:
    using Status = intercom_engine::NaturalVoiceStatus;

    // Guards `statuses` and the reading of `speech`. The fields `offered`, `megabytes` and
    // `afterRemove` are read without it, so set them before work threads start.
    std::mutex lock;
    std::vector<Status> statuses{Status{Status::unsupported{}}};  // the last one repeats
    std::vector<intercom_engine::NaturalVoiceOption> offered;
    std::optional<std::vector<float>> speech;
    std::uint32_t megabytes = 99;
    // What `status` reports once the voice is removed, when set.
    std::optional<Status> afterRemove;
    std::atomic<int> downloads{0};
    std::atomic<int> cancels{0};
    std::atomic<int> removals{0};
    std::atomic<int> preloads{0};
    std::atomic<int> speaks{0};

    // Replaces the whole sequence, including answers not yet given. It must not be empty, because
    // status() reads the first element unconditionally.
    void setStatuses(std::vector<Status> sequence) {
        std::lock_guard guard(lock);
        statuses = std::move(sequence);
    }
    // Each call uses up one answer until a single one is left: a sequence of A, B gives A, B, B
    // and so on. Polling code thus sees progress without the test stepping in.
    Status status() override {
        std::lock_guard guard(lock);
        Status current = statuses.front();
        if (statuses.size() > 1) statuses.erase(statuses.begin());
        return current;
    }
    std::vector<intercom_engine::NaturalVoiceOption> voices() override { return offered; }
    std::uint32_t downloadMegabytes() override { return megabytes; }
    // Only counts; the reported status does not follow from it, so a test scripts the download's
    // progress through setStatuses().
    void download() override { ++downloads; }
    void cancelDownload() override { ++cancels; }
    // Takes no lock itself, because setStatuses() does and a std::mutex must not be locked twice
    // by one thread.
    void remove() override {
        ++removals;
        if (afterRemove) setStatuses({*afterRemove});
    }
    void preload() override { ++preloads; }
    // Ignores both arguments and returns a copy of `speech`, or nullopt while the test has set
    // none. The count rises either way.
    std::optional<std::vector<float>> speak(const std::string&, const std::string&) override {
        ++speaks;
        std::lock_guard guard(lock);
        return speech;
    }
};

}  // namespace talvane::testing

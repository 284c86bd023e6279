/*
 * Stands in for the device side of a feed, so tests can drive a runner without sound hardware or
 * real time. FakeFeedWorld hands its fakes out through an environment, and they write their calls
 * to one shared log, which lets a test check order across captures, engines and input lookups.
 * Time moves only through pass, which advances the runners' clock and the devices' clocks
 * together.
 */
#pragma once

// Scripted captures and input lists for the feed tests.

#include <memory>
#include <optional>
#include <vector>

#include "feeds/feed_runner.hpp"
#include "engine_bindings/fake_station_engine.hpp"
#include "platform/fake_ticking.hpp"

namespace talvane::testing {

class FakeFeedCapture final : public FeedCaptureApi {
  public:
    explicit FakeFeedCapture(CallLog& log) : fakeEngine(log), log_(log) {}

    // When set, start returns this text and leaves running as it was; the call is logged all the
    // same.
    std::optional<QString> failure;
    bool running = false;
    std::uint64_t lastRenderNs = 0;
    std::uint64_t hostNs = 0;
    FakeStationEngine fakeEngine;

    std::optional<QString> start(const AudioInput& device, std::int64_t left,
                                 std::optional<std::int64_t> right) override {
        log_.push_back("capture.start(" + device.uid.toStdString() + "," + std::to_string(left) +
                       "," + (right ? std::to_string(*right) : std::string("-")) + ")");
        if (failure) return failure;
        running = true;
        // Without this, a capture started long after the last block would look silent at the next
        // tick.
        lastRenderNs = hostNs;  // a start counts as a block
        return std::nullopt;
    }
    void stop() override {
        log_.push_back("capture.stop");
        running = false;
    }
    bool isCapturing() const override { return running; }
    std::uint64_t lastRender() const override { return lastRenderNs; }
    std::uint64_t clockNanoseconds() const override { return hostNs; }
    StationEngine& engine() override { return fakeEngine; }

    // Time passes for the device: `deliver` says whether blocks kept coming.
    void pass(std::chrono::milliseconds by, bool deliver) {
        // 20 ms adds 20,000,000 ns. Without delivery lastRenderNs stays behind, and the growing
        // gap is what the runner measures as silence.
        hostNs += static_cast<std::uint64_t>(std::chrono::nanoseconds(by).count());
        if (deliver) lastRenderNs = hostNs;
    }

  private:
    CallLog& log_;
};

class FakeAudioInputs final : public AudioInputDirectory {
  public:
    explicit FakeAudioInputs(CallLog& log) : log_(log) {}
    std::vector<AudioInput> inputs;

    // Unlike find, listing the inputs leaves no entry in the log.
    std::vector<AudioInput> all() override { return inputs; }
    std::optional<AudioInput> find(const QString& uid) override {
        log_.push_back("inputs.find(" + uid.toStdString() + ")");
        for (const auto& input : inputs)
            if (input.uid == uid) return input;
        return std::nullopt;
    }

  private:
    CallLog& log_;
};

// The sample rate is fixed at 48000; members not set here keep their defaults.
inline AudioInput audioInput(QString uid, QString name, std::int64_t channels) {
    AudioInput input;
    input.uid = std::move(uid);
    input.name = std::move(name);
    input.channels = channels;
    input.sampleRate = 48000;
    return input;
}

// An environment over fakes; every capture it makes is kept in `captures`.
struct FakeFeedWorld {
    // Declared before inputs, whose initialiser takes a reference to it.
    CallLog log;
    std::shared_ptr<FakeAudioInputs> inputs = std::make_shared<FakeAudioInputs>(log);
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Borrowed pointers: each is valid only as long as the runner that owns the capture, and pass
    // goes through them all.
    std::vector<FakeFeedCapture*> captures;

    FeedEnvironment environment() {
        FeedEnvironment env;
        // The lambda holds this world's address, so the world must stay in place and outlive the
        // environment's use.
        env.makeCapture = [this] {
            auto capture = std::make_unique<FakeFeedCapture>(log);
            captures.push_back(capture.get());
            return capture;
        };
        env.inputs = inputs;
        env.timers = timers;
        env.clock = clock;
        return env;
    }

    // Time passes for the runners' clock and for every capture's device.
    void pass(std::chrono::milliseconds by, bool deliver = true) {
        clock->advance(by);
        for (auto* capture : captures) capture->pass(by, deliver);
    }
};

}  // namespace talvane::testing

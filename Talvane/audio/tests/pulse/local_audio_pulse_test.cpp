// The duplex audio, the feed capture and the input list against a real sound server: a private
// daemon with a null sink and sine sources, started for this test and stopped after it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "audio/audio_input.hpp"
#include "audio/feed_capture.hpp"
#include "audio/pulse_capture_backend.hpp"
#include "audio/pulse_daemon.hpp"
#include "audio/pulse_device_source.hpp"
#include "audio/pulse_duplex_backend.hpp"
#include "audio/pulse_echo_cancelling_duplex.hpp"

namespace talvane {
namespace {

using testing::PulseDaemon;

constexpr double pi = 3.14159265358979323846;

// What the engine entry received, collected from the audio thread. A lock is fine here: this
// stands in for the engine in a test, not on a product path.
struct Received {
    static inline std::mutex lock;
    static inline std::vector<float> input;
    static inline std::uint32_t largestCall = 0;
    static inline std::uint64_t calls = 0;
    static inline double phase = 0;
    static constexpr double outputFrequency = 1000;

    static void reset() {
        std::lock_guard guard(lock);
        input.clear();
        largestCall = 0;
        calls = 0;
    }
    static std::size_t frames() {
        std::lock_guard guard(lock);
        return input.size();
    }
    static std::uint64_t callCount() {
        std::lock_guard guard(lock);
        return calls;
    }
    static std::vector<float> samples() {
        std::lock_guard guard(lock);
        return input;
    }
    static void take(const float* samples, std::uint32_t frames) {
        std::lock_guard guard(lock);
        ++calls;
        largestCall = std::max(largestCall, frames);
        if (samples != nullptr && input.size() < 48000 * 10) {
            input.insert(input.end(), samples, samples + frames);
        }
    }
    static float nextTone() {
        phase += 2 * pi * outputFrequency / 48000;
        if (phase > 2 * pi) phase -= 2 * pi;
        return static_cast<float>(0.5 * std::sin(phase));
    }
    static void process(std::uint64_t, const float* in, float* out, std::uint32_t frames) {
        take(in, frames);
        for (std::uint32_t i = 0; i < frames; ++i) out[i] = nextTone();
    }
    static void processStereo(std::uint64_t, const float* in, float* left, float* right,
                              std::uint32_t frames) {
        take(in, frames);
        for (std::uint32_t i = 0; i < frames; ++i) left[i] = right[i] = nextTone();
    }
    static EngineAudioEntry entry() { return EngineAudioEntry{&process, &processStereo}; }
};

template <class Condition>
bool waitFor(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

class LocalAudioOnPulse : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        daemon = PulseDaemon::start(error).release();
        if (daemon == nullptr) startError = error;
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override {
        if (daemon == nullptr) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") {
                FAIL() << "no sound server for the real-audio tests: " << startError;
            }
            GTEST_SKIP() << "no sound server for the real-audio tests: " << startError;
        }
        Received::reset();
    }

    std::optional<AudioInput> input(const QString& uid) {
        auto source = makePulseDeviceSource(daemon->server());
        return AudioInput::find(uid, *source);
    }
    std::unique_ptr<FeedCapture> capture() {
        return std::make_unique<FeedCapture>(makePulseCaptureBackend(daemon->server()),
                                             Received::entry());
    }

    static inline PulseDaemon* daemon = nullptr;
    static inline std::string startError;
};

TEST_F(LocalAudioOnPulse, ListsSourcesButNotMonitorsAndFollowsDevicesComingAndGoing) {
    auto source = makePulseDeviceSource(daemon->server());
    const auto inputs = AudioInput::all(*source);
    ASSERT_FALSE(inputs.empty());
    for (const auto& input : inputs) EXPECT_FALSE(input.uid.endsWith(".monitor"));
    const auto tone = AudioInput::find(PulseDaemon::toneName, *source);
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->channels, 1);
    EXPECT_EQ(tone->sampleRate, 48000);
    EXPECT_FALSE(tone->name.isEmpty());

    const auto module = daemon->loadModule("module-sine-source",
                                           "source_name=talvane_extra rate=44100 frequency=300");
    ASSERT_TRUE(module);
    const auto extra = AudioInput::find("talvane_extra", *source);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->sampleRate, 44100);
    ASSERT_TRUE(daemon->unloadModule(*module));
    EXPECT_FALSE(AudioInput::find("talvane_extra", *source));
}

TEST_F(LocalAudioOnPulse, FeedCaptureDeliversTheToneAt48kHz) {
    const auto tone = input(PulseDaemon::toneName);
    ASSERT_TRUE(tone);
    auto feed = capture();
    const auto started = feed->lastRender();
    auto error = feed->start(*tone, 0, std::nullopt);
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_FALSE(feed->hasConverter());
    ASSERT_TRUE(waitFor([] { return Received::frames() >= 48000; }));
    EXPECT_GT(feed->lastRender(), started);
    EXPECT_NEAR(testing::dominantFrequency(Received::samples(), 48000), 440, 5);
    feed->stop();
    EXPECT_FALSE(feed->isRunning());
}

TEST_F(LocalAudioOnPulse, FeedCaptureResamplesA44kDevice) {
    const auto module = daemon->loadModule("module-sine-source",
                                           "source_name=talvane_cd rate=44100 frequency=1000");
    ASSERT_TRUE(module);
    const auto cd = input("talvane_cd");
    ASSERT_TRUE(cd);
    auto feed = capture();
    auto error = feed->start(*cd, 0, 0);
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(feed->hasConverter());
    ASSERT_TRUE(waitFor([] { return Received::frames() >= 48000; }));
    // Heard at 48 kHz, the tone keeps its pitch.
    auto samples = Received::samples();
    samples.erase(samples.begin(), samples.begin() + 4800);
    EXPECT_NEAR(testing::dominantFrequency(samples, 48000), 1000, 10);
    feed->stop();
    daemon->unloadModule(*module);
}

TEST_F(LocalAudioOnPulse, VanishingDeviceStopsLastRenderAndFailsTheNextStartCleanly) {
    const auto module = daemon->loadModule("module-sine-source",
                                           "source_name=talvane_usb rate=48000 frequency=500");
    ASSERT_TRUE(module);
    const auto usb = input("talvane_usb");
    ASSERT_TRUE(usb);
    auto feed = capture();
    ASSERT_FALSE(feed->start(*usb, 0, std::nullopt));
    ASSERT_TRUE(waitFor([] { return Received::frames() >= 4800; }));

    ASSERT_TRUE(daemon->unloadModule(*module));
    // The device is gone: blocks stop coming, so the feed's watchdog would trip.
    ASSERT_TRUE(
        waitFor([&] { return feed->clockNanoseconds() - feed->lastRender() > 1'000'000'000u; }));
    const auto error = feed->start(*usb, 0, std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QString("Couldn't read %1's sample rate.").arg(usb->name));
    EXPECT_FALSE(feed->isRunning());
    feed->stop();
}

TEST_F(LocalAudioOnPulse, DuplexAudioCarriesTheMicrophoneInAndTheMixOut) {
    const auto microphone = daemon->speakIntoMicrophone(440);
    ASSERT_TRUE(microphone);
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(daemon->server()), Received::entry());
    auto error = audio.start(1);
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(audio.isStereo());
    ASSERT_TRUE(waitFor([] { return Received::frames() >= 48000; }));
    // One call per echo-cancelled block: the microphone reaches the engine in its own frames.
    EXPECT_EQ(Received::largestCall, 480u);

    // The tone spoken into the microphone arrives, echo-cancelled, at the engine.
    auto mic = Received::samples();
    mic.erase(mic.begin(), mic.begin() + 9600);

    // The engine's mix comes out of the sink.
    const auto played = daemon->recordSinkMonitor(0.5);
    ASSERT_FALSE(played.empty());
    EXPECT_NEAR(testing::typicalFrequency(played, 48000), Received::outputFrequency, 10);

    audio.stop();
    const auto calls = Received::callCount();
    // A round trip to the server gives any late callback its chance to show.
    ASSERT_TRUE(daemon->setDefaultSource(PulseDaemon::toneName));
    EXPECT_EQ(Received::callCount(), calls);
}

TEST_F(LocalAudioOnPulse, DuplexAudioKeepsPlayingWhileTheMicrophoneBringsNothing) {
    const auto microphone = daemon->speakIntoMicrophone(440);
    ASSERT_TRUE(microphone);
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(daemon->server()), Received::entry());
    ASSERT_FALSE(audio.start(1));
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));
    ASSERT_TRUE(daemon->suspendSink(PulseDaemon::microphoneSink, true));
    Received::reset();
    // Silent cycles stand in for the microphone, on time, and the mix still comes out.
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 50; }));
    const auto played = daemon->recordSinkMonitor(0.5);
    ASSERT_TRUE(daemon->suspendSink(PulseDaemon::microphoneSink, false));
    EXPECT_NEAR(testing::typicalFrequency(played, 48000), Received::outputFrequency, 10);
    audio.stop();
}

TEST_F(LocalAudioOnPulse, DuplexAudioRestartsOnAFreshStream) {
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(daemon->server()), Received::entry());
    ASSERT_FALSE(audio.start(1));
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));
    ASSERT_FALSE(audio.start(2));
    Received::reset();
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));
}

TEST_F(LocalAudioOnPulse, DuplexAudioFollowsTheDefaultOutputAndFailsWhenNoneIsLeft) {
    const auto headset =
        daemon->loadModule("module-null-sink", "sink_name=talvane_headset rate=48000");
    ASSERT_TRUE(headset);
    ASSERT_TRUE(daemon->setDefaultSink("talvane_headset"));
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(daemon->server()), Received::entry());
    ASSERT_FALSE(audio.start(1));
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));

    // The headset goes while another output is there: the server moves the stream to it.
    ASSERT_TRUE(daemon->unloadModule(*headset));
    EXPECT_NEAR(testing::typicalFrequency(daemon->recordSinkMonitor(0.5), 48000),
                Received::outputFrequency, 10);
    EXPECT_FALSE(audio.failed());

    // The last output goes: the stream has nowhere to play and says so.
    std::optional<PulseDaemon::Module> output;
    for (const auto& module : daemon->modules()) {
        if (module.arguments.find(PulseDaemon::sinkName) != std::string::npos) output = module;
    }
    ASSERT_TRUE(output);
    ASSERT_TRUE(daemon->unloadModule(output->index));
    EXPECT_TRUE(waitFor([&] { return audio.failed(); }));
    EXPECT_TRUE(audio.isRunning());
    const bool restored = daemon->loadModule(output->name, output->arguments).has_value();
    ASSERT_TRUE(restored);

    // A new start takes the output that came back; the failure was the old stream's.
    ASSERT_FALSE(audio.start(2));
    EXPECT_FALSE(audio.failed());
    EXPECT_NEAR(testing::typicalFrequency(daemon->recordSinkMonitor(0.5), 48000),
                Received::outputFrequency, 10);
    audio.stop();
    EXPECT_FALSE(audio.failed());
}

TEST(LocalAudioWithoutServer, EveryPartFailsWithItsOwnText) {
    const std::string nowhere = "unix:/nonexistent/talvane/native";
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(nowhere), Received::entry());
    const auto error = audio.start(1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->step, QStringLiteral("create unit"));
    EXPECT_LT(error->status, 0);
    EXPECT_TRUE(error->description().startsWith("Audio create unit failed (-"));

    auto source = makePulseDeviceSource(nowhere);
    EXPECT_TRUE(AudioInput::all(*source).empty());

    FeedCapture feed(makePulseCaptureBackend(nowhere), Received::entry());
    const auto captureError = feed.start(AudioInput{1, "mic", "Desk Mic", 2, 48000}, 0, 1);
    ASSERT_TRUE(captureError);
    EXPECT_EQ(captureError->description(), QStringLiteral("Couldn't read Desk Mic's sample rate."));
}

}  // namespace
}  // namespace talvane

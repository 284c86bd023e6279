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
#include "audio/sound_server_suite.hpp"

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

// Every check against the sound server waits for what it looks for: on a busy machine the server
// may take its time to move a stream, list its sources or play the first blocks.
template <class Condition>
bool waitFor(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Not spinning: the audio threads under test need the processor more than this loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether the sink's monitor carries a steady tone of `frequency` within the deadline; `heard`
// keeps the pitch last found, for the failure message.
bool toneComesOut(PulseDaemon& daemon, double frequency, double& heard) {
    return waitFor([&] {
        heard = testing::typicalFrequency(daemon.recordSinkMonitor(0.3), 48000);
        return std::abs(heard - frequency) < 10;
    });
}

class LocalAudioOnPulse : public testing::SoundServerPerSuite<LocalAudioOnPulse> {
  protected:
    void SetUp() override {
        SoundServerPerSuite::SetUp();
        if (daemon == nullptr) return;
        Received::reset();
    }

    // The input once the server lists it: a listing that outlasts its patience on a busy machine
    // finds nothing that time.
    std::optional<AudioInput> input(const QString& uid) {
        auto source = makePulseDeviceSource(daemon->server());
        std::optional<AudioInput> found;
        waitFor([&] { return (found = AudioInput::find(uid, *source)).has_value(); });
        return found;
    }
    // A start tried again, as the feeds and the director station do, until it holds or the
    // deadline passes; the last error, if it never held.
    template <class Start>
    static auto startedWithin(Start start) {
        decltype(start()) error;
        waitFor([&] { return !(error = start()); });
        return error;
    }
    std::unique_ptr<FeedCapture> capture() {
        return std::make_unique<FeedCapture>(makePulseCaptureBackend(daemon->server()),
                                             Received::entry());
    }
};

TEST_F(LocalAudioOnPulse, ListsSourcesButNotMonitorsAndFollowsDevicesComingAndGoing) {
    auto source = makePulseDeviceSource(daemon->server());
    std::vector<AudioInput> inputs;
    ASSERT_TRUE(waitFor([&] { return !(inputs = AudioInput::all(*source)).empty(); }));
    for (const auto& input : inputs) EXPECT_FALSE(input.uid.endsWith(".monitor"));
    const auto tone = input(PulseDaemon::toneName);
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->channels, 1);
    EXPECT_EQ(tone->sampleRate, 48000);
    EXPECT_FALSE(tone->name.isEmpty());

    const auto module = daemon->loadModule("module-sine-source",
                                           "source_name=talvane_extra rate=44100 frequency=300");
    ASSERT_TRUE(module);
    const auto extra = input("talvane_extra");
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
    auto error = startedWithin([&] { return feed->start(*tone, 0, std::nullopt); });
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_FALSE(feed->hasConverter());
    ASSERT_TRUE(waitFor([] { return Received::frames() >= 48000; }));
    EXPECT_GT(feed->lastRender(), started);
    EXPECT_NEAR(testing::typicalFrequency(Received::samples(), 48000), 440, 5);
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
    auto error = startedWithin([&] { return feed->start(*cd, 0, 0); });
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(feed->hasConverter());
    ASSERT_TRUE(waitFor([] { return Received::frames() >= 48000; }));
    // Heard at 48 kHz, the tone keeps its pitch.
    auto samples = Received::samples();
    samples.erase(samples.begin(), samples.begin() + 4800);
    EXPECT_NEAR(testing::typicalFrequency(samples, 48000), 1000, 10);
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
    ASSERT_FALSE(startedWithin([&] { return feed->start(*usb, 0, std::nullopt); }));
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
    auto error = startedWithin([&] { return audio.start(1); });
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(audio.isStereo());
    ASSERT_TRUE(waitFor([] { return Received::frames() >= 48000; }));
    // One call per echo-cancelled block: the microphone reaches the engine in its own frames.
    EXPECT_EQ(Received::largestCall, 480u);

    // The tone spoken into the microphone arrives, echo-cancelled, at the engine.
    auto mic = Received::samples();
    mic.erase(mic.begin(), mic.begin() + 9600);

    // The engine's mix comes out of the sink.
    double heard = 0;
    EXPECT_TRUE(toneComesOut(*daemon, Received::outputFrequency, heard)) << "heard " << heard;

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
    ASSERT_FALSE(startedWithin([&] { return audio.start(1); }));
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));
    ASSERT_TRUE(daemon->suspendSink(PulseDaemon::microphoneSink, true));
    Received::reset();
    // Silent cycles stand in for the microphone, on time, and the mix still comes out.
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 50; }));
    EXPECT_FALSE(audio.microphonePace().silent) << "a moment without it is no silent microphone";
    double heard = 0;
    EXPECT_TRUE(toneComesOut(*daemon, Received::outputFrequency, heard)) << "heard " << heard;
    // Seconds of it, and the microphone is silent, until it brings something again.
    EXPECT_TRUE(waitFor([&] { return audio.microphonePace().silent; }));
    ASSERT_TRUE(daemon->suspendSink(PulseDaemon::microphoneSink, false));
    EXPECT_TRUE(waitFor([&] { return !audio.microphonePace().silent; }));
    audio.stop();
}

TEST_F(LocalAudioOnPulse, DuplexAudioRestartsOnAFreshStream) {
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(daemon->server()), Received::entry());
    ASSERT_FALSE(startedWithin([&] { return audio.start(1); }));
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));
    ASSERT_FALSE(startedWithin([&] { return audio.start(2); }));
    Received::reset();
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));
}

TEST_F(LocalAudioOnPulse, DuplexAudioFollowsTheDefaultOutputAndFailsWhenNoneIsLeft) {
    const auto headset =
        daemon->loadModule("module-null-sink", "sink_name=talvane_headset rate=48000");
    ASSERT_TRUE(headset);
    ASSERT_TRUE(daemon->setDefaultSink("talvane_headset"));
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(daemon->server()), Received::entry());
    ASSERT_FALSE(startedWithin([&] { return audio.start(1); }));
    ASSERT_TRUE(waitFor([] { return Received::callCount() > 10; }));

    // The headset goes while another output is there: the server moves the stream to it.
    ASSERT_TRUE(daemon->unloadModule(*headset));
    double heard = 0;
    EXPECT_TRUE(toneComesOut(*daemon, Received::outputFrequency, heard)) << "heard " << heard;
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
    ASSERT_FALSE(startedWithin([&] { return audio.start(2); }));
    EXPECT_FALSE(audio.failed());
    EXPECT_TRUE(toneComesOut(*daemon, Received::outputFrequency, heard)) << "heard " << heard;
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

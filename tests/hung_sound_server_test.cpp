// A sound server that neither answers nor refuses: a private daemon stopped with SIGSTOP. The
// application asks it from its main thread when the director station starts, when a feed looks
// for its input and when the feeds' list of inputs is shown; every one of those gives up soon with
// its own problem text, and the main thread goes on running its timers meanwhile.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/audio_input.hpp"
#include "audio/feed_capture.hpp"
#include "audio/headless_station.hpp"
#include "audio/pulse_capture_backend.hpp"
#include "audio/pulse_daemon.hpp"
#include "audio/pulse_device_source.hpp"
#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "feeds/feed_runner.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;
using testing::PulseDaemon;

void ignoreAudio(std::uint64_t, const float*, float* out, std::uint32_t frames) {
    std::fill(out, out + frames, 0.0f);
}

class OnStoppedSoundServer : public testing::OnPrivateSoundServer {
  protected:
    void SetUp() override {
        testing::OnPrivateSoundServer::SetUp();
        if (!daemon_) return;
        ASSERT_EQ(kill(daemon_->pid(), SIGSTOP), 0);
        // Should a wait have no end, the server resumes after a while so the test fails on its
        // times rather than hanging.
        watchdog_ = std::thread([this] {
            std::unique_lock lock(lock_);
            if (!done_.wait_for(lock, std::chrono::seconds(20), [this] { return finished_; })) {
                kill(daemon_->pid(), SIGCONT);
            }
        });
    }
    void TearDown() override {
        if (!watchdog_.joinable()) return;
        {
            std::lock_guard guard(lock_);
            finished_ = true;
        }
        done_.notify_all();
        watchdog_.join();
        kill(daemon_->pid(), SIGCONT);
    }

    template <class Work>
    static double secondsFor(Work work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::thread watchdog_;
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
};

TEST_F(OnStoppedSoundServer, TheDirectorsAudioGivesUpWithinItsDeadline) {
    std::optional<AudioStartFailure> failure;
    auto audio = makeComputerAudio(daemon_->server());
    const double took = secondsFor([&] { failure = audio->start(1); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure,
              (AudioStartFailure{false, QStringLiteral("Audio create unit failed (-8)")}));
    EXPECT_LT(took, 2.0);
}

TEST_F(OnStoppedSoundServer, InputListsAnswerSoonAndThenAtOnce) {
    auto source = makePulseDeviceSource(daemon_->server());
    std::vector<AudioInput> inputs;
    EXPECT_LT(secondsFor([&] { inputs = AudioInput::all(*source); }), 1.0);
    EXPECT_TRUE(inputs.empty());
    // The first listing still hangs: later ones do not wait for it again.
    EXPECT_LT(secondsFor([&] { inputs = AudioInput::all(*source); }), 0.1);
    FeedCapture feed(makePulseCaptureBackend(daemon_->server()),
                     EngineAudioEntry{&ignoreAudio, nullptr});
    std::optional<FeedCapture::CaptureError> error;
    EXPECT_LT(secondsFor([&] {
                  error = feed.start(AudioInput{1, PulseDaemon::toneName, "Tone", 1, 48000}, 0,
                                     std::nullopt);
              }),
              0.1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Couldn't read Tone's sample rate."));
}

// Seconds the calling thread has waited for a core while it could have run, since it began; 0
// where the kernel keeps no such count. The time it ran is not counted out: a thread that spins
// on a hung server is held up as surely as one that blocks on it.
double secondsQueued() {
    std::ifstream schedule("/proc/thread-self/schedstat");
    std::uint64_t running = 0;
    std::uint64_t queued = 0;
    if (!(schedule >> running >> queued)) return 0;
    return static_cast<double>(queued) / 1e9;
}

TEST_F(OnStoppedSoundServer, TheMainThreadKeepsRunningAndEveryPartShowsItsProblem) {
    UserDefaults defaults;
    testing::CallLog log;
    DirectorStation::Parts parts = testing::FakeStationParts(log).take();
    parts.audio = makeComputerAudio(daemon_->server());
    parts.timers = std::make_unique<QtTimerFactory>();
    parts.clock = std::make_unique<SteadyMonotonicClock>();
    DirectorStation director(defaults, std::move(parts));

    FeedConfig config;
    config.id = QUuid::createUuid();
    config.name = "Program";
    config.deviceUID = PulseDaemon::toneName;
    config.deviceName = "Tone";
    FeedEnvironment environment = FeedEnvironment::system(daemon_->server());
    FeedRunner feed(config, environment);
    auto inputs = makePulseDeviceSource(daemon_->server());

    // What the main thread does while the server hangs, as the windows would ask for it: the
    // director window opens, the feed starts and retries, the feeds section lists inputs. A gap
    // between heartbeats counts for the time the thread was held up, waiting or running, not for
    // the time a busy machine gave its turn to others.
    double longestGap = 0;
    int longGaps = 0;
    auto last = Clock::now();
    double lastQueued = secondsQueued();
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double queued = secondsQueued();
        const double gap = std::chrono::duration<double>(now - last).count() - (queued - lastQueued);
        longestGap = std::max(longestGap, gap);
        if (gap > 0.3) ++longGaps;
        last = now;
        lastQueued = queued;
    });
    heartbeat.start(10);
    QTimer::singleShot(50, [&] { director.start(QStringLiteral("127.0.0.1:7700")); });
    QTimer::singleShot(100, [&] { feed.start(QStringLiteral("127.0.0.1:7700")); });
    QTimer listing;
    QObject::connect(&listing, &QTimer::timeout, [&] { (void)AudioInput::all(*inputs); });
    listing.start(200);
    const auto end = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    ASSERT_TRUE(director.error());
    EXPECT_EQ(*director.error(), QStringLiteral("Audio create unit failed (-8)"));
    EXPECT_EQ(
        feed.state(),
        FeedRunner::State{FeedRunner::State::problem{QStringLiteral("Tone isn't connected")}});
    // The director's start waits once, within its deadline; nothing else holds the thread up.
    EXPECT_LT(longestGap, 1.5);
    EXPECT_LE(longGaps, 2);
    feed.stop();
    director.stop();
}

}  // namespace
}  // namespace talvane

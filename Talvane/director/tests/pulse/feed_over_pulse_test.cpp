// A program feed end to end on a private sound server: a tone played into one of the
// computer's inputs is captured by the feed runner, goes out through the stand-in media server
// on the show's program party and is heard by a crew station listening to program.

#include <gtest/gtest.h>

#include <QUuid>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "director/feed_capture.hpp"
#include "director/feed_runner.hpp"
#include "director/ticking.hpp"
#include "intercom_engine/intercom_engine.h"
#include "intercom_engine/engine.hpp"
#include "platform/qt_wait.hpp"
#include "pulse_capture_backend.hpp"
#include "pulse_daemon.hpp"
#include "pulse_device_source.hpp"
#include "server_process.hpp"

namespace talvane {
namespace {

using testing::PulseDaemon;

constexpr auto deadline = std::chrono::seconds(30);
constexpr double feedTone = 660;

// The feed's capture on the test's own sound server.
class DaemonFeedCapture final : public FeedCaptureApi {
  public:
    explicit DaemonFeedCapture(const std::string& server)
        : capture_(makePulseCaptureBackend(server)), engine_(capture_.engine()) {}

    std::optional<QString> start(const AudioInput& device, std::int64_t left,
                                 std::optional<std::int64_t> right) override {
        std::optional<int> rightChannel;
        if (right) rightChannel = static_cast<int>(*right);
        if (auto failure = capture_.start(device, static_cast<int>(left), rightChannel))
            return failure->description();
        return std::nullopt;
    }
    void stop() override { capture_.stop(); }
    bool hasUnit() const override { return capture_.isRunning(); }
    std::uint64_t lastRender() const override { return capture_.lastRender(); }
    std::uint64_t hostTime() const override { return capture_.hostTime(); }
    StationEngine& engine() override { return engine_; }

  private:
    FeedCapture capture_;
    IntercomStationEngine engine_;
};

class DaemonInputs final : public AudioInputDirectory {
  public:
    explicit DaemonInputs(const std::string& server) : source_(makePulseDeviceSource(server)) {}
    std::vector<AudioInput> all() override { return AudioInput::all(*source_); }
    std::optional<AudioInput> find(const QString& uid) override {
        return AudioInput::find(uid, *source_);
    }

  private:
    std::unique_ptr<AudioDeviceSource> source_;
};

// A crew station without a sound card that only listens: a thread plays the part of its
// output device, taking 10 ms of the mix every 10 ms, and keeps the last second it heard.
class ListeningStation {
  public:
    ListeningStation(const std::string& server, const std::string& name) {
        engine_.connect(server, name, "Crew", std::nullopt, std::nullopt);
        thread_ = std::thread([this, handle = engine_.audioHandle()] {
            std::vector<float> block(480);
            auto next = std::chrono::steady_clock::now();
            while (running_.load()) {
                intercom_audio_process(handle, nullptr, block.data(), 480);
                {
                    std::lock_guard guard(lock_);
                    heard_.insert(heard_.end(), block.begin(), block.end());
                    if (heard_.size() > 48000) heard_.erase(heard_.begin(), heard_.end() - 48000);
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);  // the device's clock, not a test wait
            }
        });
    }
    ~ListeningStation() {
        running_ = false;
        thread_.join();
        engine_.disconnect();
    }
    intercom_engine::Engine& engine() { return engine_; }
    std::vector<float> heard() {
        std::lock_guard guard(lock_);
        return heard_;
    }

  private:
    intercom_engine::Engine engine_;
    std::atomic<bool> running_{true};
    std::mutex lock_;
    std::vector<float> heard_;
    std::thread thread_;
};

class FeedOnPulse : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        daemon_ = PulseDaemon::start(error);
        if (!daemon_) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") {
                FAIL() << "no sound server for the real-audio tests: " << error;
            }
            GTEST_SKIP() << "no sound server for the real-audio tests: " << error;
        }
        ASSERT_NE(server_.port(), 0);
    }

    FeedEnvironment environment() {
        FeedEnvironment environment;
        const std::string server = daemon_->server();
        environment.makeCapture = [server] { return std::make_unique<DaemonFeedCapture>(server); };
        environment.inputs = std::make_shared<DaemonInputs>(server);
        environment.timers = std::make_shared<QtTimerFactory>();
        environment.clock = std::make_shared<SteadyMonotonicClock>();
        return environment;
    }

    std::unique_ptr<PulseDaemon> daemon_;
    stand_in::test::ServerProcess server_;
};

TEST_F(FeedOnPulse, ToneFromAnInputReachesACrewStationOnTheProgramParty) {
    // A paced player into a null sink, whose monitor a remapped source turns into an input
    // like a real one (monitors themselves are not offered as feed inputs).
    const auto player = daemon_->speakIntoMicrophone(feedTone);
    ASSERT_TRUE(player);
    const auto input = daemon_->loadModule(
        "module-remap-source", "master=talvane_test_mic.monitor source_name=talvane_feed_in");
    ASSERT_TRUE(input);

    ListeningStation ben(server_.address(), "Ben");
    // The crew role hears the program party on joining; say so plainly all the same.
    ben.engine().setKeys({}, {"stage", "program"});

    FeedConfig config;
    config.id = QUuid::createUuid();
    config.name = "Program";
    config.deviceUID = "talvane_feed_in";
    config.deviceName = "Test input";
    FeedRunner runner(config, environment());
    runner.start(QString::fromStdString(server_.address()));

    ASSERT_TRUE(testing::waitUntil(
        [&] { return std::holds_alternative<FeedRunner::State::live>(runner.state().value); },
        deadline))
        << "the feed did not go live";

    // The crew sees the feed as a station talking on the program party.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            for (const auto& station : ben.engine().snapshot().stations) {
                if (station.feed && station.name == "Program" &&
                    station.talking == std::vector<std::string>{"program"})
                    return true;
            }
            return false;
        },
        deadline));

    double frequency = 0;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            const auto heard = ben.heard();
            if (heard.size() < 24000) return false;
            frequency = testing::dominantFrequency(heard, 48000);
            return std::abs(frequency - feedTone) < 10;
        },
        deadline))
        << "Ben last heard " << frequency << " Hz";
    // The operator's meter shows the audio sent.
    EXPECT_TRUE(testing::waitUntil([&] { return runner.level() > 0.1f; }, deadline))
        << "the feed's level stayed at " << runner.level();

    runner.stop();
    EXPECT_TRUE(std::holds_alternative<FeedRunner::State::off>(runner.state().value));
    daemon_->unloadModule(*input);
}

}  // namespace
}  // namespace talvane

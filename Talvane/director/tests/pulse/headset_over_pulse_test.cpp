// The director station on a private sound server whose only output and input, the "headset",
// go away in the middle of a show and come back: the director window is told at once, and the
// station hears and is heard again by itself, on the same connection and with the same keys.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "audio/headless_station.hpp"
#include "audio/pulse_daemon.hpp"
#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "engine_bindings/station_engine.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using intercom_engine::ConnectionStatus;
using testing::PulseDaemon;

constexpr auto deadline = 30s;
// The daemon's sine source, the director's microphone.
constexpr double microphoneTone = 440;
constexpr double crewTone = 880;

class HeadsetOnPulse : public testing::OnPrivateSoundServer {
  protected:
    void SetUp() override {
        testing::OnPrivateSoundServer::SetUp();
        if (!daemon_) return;
        DirectorStation::Parts parts = testing::FakeStationParts(log_).take();
        auto engine = std::make_unique<IntercomStationEngine>();
        engine_ = &engine->engine();
        parts.engine = std::move(engine);
        parts.audio = makeComputerAudio(daemon_->server());
        parts.timers = std::make_unique<QtTimerFactory>();
        parts.clock = std::make_unique<SteadyMonotonicClock>();
        parts.timings.audioRetry = 500ms;
        station_ = std::make_unique<DirectorStation>(defaults_, std::move(parts));
    }
    void TearDown() override {
        if (station_) station_->stop();
    }

    // The headset: every sink and source the daemon has. Unloading them leaves the server with
    // no device at all, as unplugging the only headset does.
    std::vector<PulseDaemon::Module> unplug() {
        std::vector<PulseDaemon::Module> headset;
        for (const auto& module : daemon_->modules()) {
            if (module.name != "module-null-sink" && module.name != "module-sine-source") continue;
            EXPECT_TRUE(daemon_->unloadModule(module.index)) << module.name;
            headset.push_back(module);
        }
        return headset;
    }
    void plugIn(const std::vector<PulseDaemon::Module>& headset) {
        for (const auto& module : headset)
            EXPECT_TRUE(daemon_->loadModule(module.name, module.arguments)) << module.name;
    }

    bool crewHears(testing::HeadlessStation& crew, double frequency) {
        return testing::waitUntil(
            [&] {
                const auto heard = crew.heard();
                return heard.size() >= 24000 &&
                       std::abs(testing::dominantFrequency(heard, 48000) - frequency) < 10;
            },
            deadline);
    }
    bool headsetPlays(double frequency) {
        return testing::waitUntil(
            [&] {
                const auto played = daemon_->recordSinkMonitor(0.3);
                return std::abs(testing::dominantFrequency(played, 48000) - frequency) < 10;
            },
            deadline);
    }

    UserDefaults defaults_;
    testing::CallLog log_;
    intercom_engine::Engine* engine_ = nullptr;
    std::unique_ptr<DirectorStation> station_;
};

TEST_F(HeadsetOnPulse, AHeadsetThatGoesIsReportedAndComesBackWithTheSameConnectionAndKeys) {
    station_->start(QString::fromStdString(server_.address()));
    ASSERT_EQ(station_->error(), std::nullopt);
    // The word the application gives once it has checked the server holds its port.
    HeldJoins holds;
    station_->addHeldJoins(holds);
    holds.allow();
    testing::HeadlessStation ben(server_.address(), "Ben", crewTone);
    ben.engine().setKeys({"stage"}, {"stage"});
    ASSERT_TRUE(testing::waitUntil([&] { return station_->crew().size() == 1; }, deadline));
    station_->toggleTalk("stage");
    ASSERT_TRUE(crewHears(ben, microphoneTone)) << "Ben never heard the director";
    ASSERT_TRUE(headsetPlays(crewTone)) << "the director never heard Ben";
    const auto me = engine_->snapshot().stationId;
    ASSERT_TRUE(me.has_value());

    const auto headset = unplug();
    ASSERT_EQ(headset.size(), 2u);
    ASSERT_TRUE(testing::waitUntil([&] { return station_->error().has_value(); }, deadline))
        << "nothing told the director that the headset went";
    EXPECT_EQ(*station_->error(), DirectorStation::headsetGone);
    EXPECT_FALSE(station_->audioRunning());
    // Retries meanwhile find no device and keep saying so.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    testing::waitUntil([&] { return std::chrono::steady_clock::now() > until; }, 3s);
    EXPECT_EQ(station_->error(), DirectorStation::headsetGone);

    plugIn(headset);
    ASSERT_TRUE(testing::waitUntil([&] { return station_->audioRunning(); }, deadline))
        << "the station did not take the headset back";
    EXPECT_EQ(station_->error(), std::nullopt);
    // Same connection, same keys: nothing was set again, and both ways carry sound.
    EXPECT_EQ(engine_->snapshot().stationId, me);
    EXPECT_EQ(station_->talk(), std::set<std::string>{"stage"});
    EXPECT_TRUE(
        std::holds_alternative<ConnectionStatus::connected>(engine_->snapshot().status.value));
    EXPECT_TRUE(crewHears(ben, microphoneTone)) << "Ben no longer hears the director";
    EXPECT_TRUE(headsetPlays(crewTone)) << "the director no longer hears Ben";
}

}  // namespace
}  // namespace talvane

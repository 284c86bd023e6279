// The director station over the real engine and Qt timers, with the computer's audio and the
// desktop left out: the station's wiring reaches the engine and its tick runs on the event loop.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using namespace intercom_engine;

TEST(DirectorStationWithEngine, TicksOnTheEventLoopAndFollowsTheEngineUntilStopped) {
    testing::CallLog log;
    UserDefaults defaults;
    DirectorStation::Parts parts = testing::FakeStationParts(log).take();
    auto ownEngine = std::make_unique<IntercomStationEngine>();
    IntercomStationEngine& engine = *ownEngine;
    parts.engine = std::move(ownEngine);
    parts.timers = std::make_unique<QtTimerFactory>();
    parts.clock = std::make_unique<SteadyMonotonicClock>();
    DirectorStation station(defaults, std::move(parts));

    // Nothing listens on port 1, so the engine keeps trying and never reports idle.
    station.start(QStringLiteral("127.0.0.1:1"));
    ASSERT_NE(station.timer(), nullptr);
    ASSERT_TRUE(talvane::testing::waitUntil([&] {
        return station.snapshot() &&
               !std::holds_alternative<ConnectionStatus::idle>(station.snapshot()->status.value);
    }));

    station.toggleTalk("stage");
    station.setLevel("stage", 0.5f);
    station.stop();
    EXPECT_EQ(station.timer(), nullptr);
    EXPECT_FALSE(station.snapshot().has_value());
    ASSERT_TRUE(talvane::testing::waitUntil([&] {
        return std::holds_alternative<ConnectionStatus::idle>(
            engine.snapshot().status.value);
    }));
}

TEST(QtDirectorWindows, BringsOnlyTheWindowTitledDirectorToTheFront) {
    QWindow main;
    main.setTitle(QStringLiteral("Talvane"));
    QWindow director;
    director.setTitle(QStringLiteral("Director"));
    QtDirectorWindows windows;
    windows.showDirectorWindow();
    EXPECT_TRUE(director.isVisible());
    EXPECT_FALSE(main.isVisible());
}

}  // namespace
}  // namespace talvane

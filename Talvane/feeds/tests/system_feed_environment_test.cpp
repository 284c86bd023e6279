// A feed runner on the computer's own sound server and the real engine.

#include <gtest/gtest.h>

#include <QUuid>

#include "feeds/feed_runner.hpp"

namespace talvane {
namespace {

// The lookup of the input fails inside `start`, so the problem can be checked straight after it,
// without waiting or running an event loop.
TEST(FeedRunnerOnTheSystem, AnInputThatIsNotThereIsReportedAndTheEngineStaysIdle) {
    FeedConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Program");
    config.deviceUID = QStringLiteral("no-such-input.talvane-test");
    config.deviceName = QStringLiteral("Desk");
    FeedRunner runner(config, FeedEnvironment::system());
    // The address is never contacted: the missing input ends the start before the join, and the
    // engine's status is still idle at the end.
    runner.start(QStringLiteral("127.0.0.1:1"));
    EXPECT_EQ(
        runner.state(),
        FeedRunner::State{FeedRunner::State::problem{QStringLiteral("Desk isn't connected")}});
    EXPECT_FALSE(runner.engineConnected());
    runner.stop();
    EXPECT_TRUE(std::holds_alternative<intercom_engine::ConnectionStatus::idle>(
        runner.capture().engine().snapshot().status.value));
}

}  // namespace
}  // namespace talvane

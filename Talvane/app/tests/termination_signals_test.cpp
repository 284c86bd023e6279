#include "app/termination_signals.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <csignal>

#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

TEST(TerminationSignals, ArriveAsACallOnTheMainThread) {
    QObject context;
    int quits = 0;
    ASSERT_TRUE(onTerminationSignals(&context, [&] { ++quits; }));
    // Taken over once per process.
    EXPECT_FALSE(onTerminationSignals(&context, [] {}));

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return quits == 1; }));
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return quits == 2; }));
}

}  // namespace
}  // namespace talvane

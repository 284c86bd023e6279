#include "app/termination_signals.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

// Calls of the handler, counted from when the first test of the process took the signals over.
int quits = 0;

// The signals are taken over once per process, here for every test of it; the context lives on
// with the process, as the application's does.
bool takeOver() {
    static const bool taken = onTerminationSignals(new QObject, [] { ++quits; });
    return taken;
}

TEST(TerminationSignals, ArriveAsACallOnTheMainThread) {
    ASSERT_TRUE(takeOver());
    // Taken over once per process.
    QObject context;
    EXPECT_FALSE(onTerminationSignals(&context, [] {}));

    const int before = quits;
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return quits == before + 1; }));
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return quits == before + 2; }));
}

// A signal lands on whichever thread runs, possibly between a call that failed and its look at
// errno. Raised again and again on a thread of its own while the main thread reads nothing, the
// signals fill the pipe within some hundreds, and from then on the handler's write fails: errno
// must still read as the thread left it.
TEST(TerminationSignals, LeaveErrnoAsTheyFoundIt) {
    ASSERT_TRUE(takeOver());
    const int before = quits;
    int changedAt = -1;
    int changedTo = 0;
    std::thread signalled([&] {
        for (int i = 0; i < 100000 && changedAt < 0; ++i) {
            errno = EDOM;  // nothing a write sets
            ::raise(SIGTERM);
            if (errno != EDOM) {
                changedAt = i;
                changedTo = errno;
            }
        }
    });
    signalled.join();
    EXPECT_EQ(changedAt, -1) << "signal " << changedAt << " left errno at " << changedTo;
    // However many came, they end the application as one.
    ASSERT_TRUE(testing::waitUntil([&] { return quits > before; }));
}

}  // namespace
}  // namespace talvane

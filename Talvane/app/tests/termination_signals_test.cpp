#include "app/termination_signals.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

// The signals are taken over once per process, here for every test of it, with a context that
// lives as long as the tests do.
class TerminationSignals : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        context = new QObject;
        taken = onTerminationSignals(context, [] { ++quits; });
    }
    static void TearDownTestSuite() {
        delete context;
        context = nullptr;
    }

    static inline QObject* context = nullptr;
    static inline bool taken = false;
    // Calls of the handler, counted from when the signals were taken over.
    static inline int quits = 0;
};

TEST_F(TerminationSignals, ArriveAsACallOnTheMainThread) {
    ASSERT_TRUE(taken);
    // Taken over once per process.
    QObject another;
    EXPECT_FALSE(onTerminationSignals(&another, [] {}));

    const int before = quits;
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return quits > before; }));
    const int afterTerm = quits;
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return quits > afterTerm; }));
}

// A signal lands on whichever thread runs, possibly between a call that failed and its look at
// errno. Raised again and again on a thread of its own while the main thread reads nothing, the
// signals fill the pipe within some hundreds, and from then on the handler's write fails: errno
// must still read as the thread left it.
TEST_F(TerminationSignals, LeaveErrnoAsTheyFoundIt) {
    ASSERT_TRUE(taken);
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

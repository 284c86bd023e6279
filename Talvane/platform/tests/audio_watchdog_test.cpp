/*
 * Drives AudioWatchdog with made-up times, so no test waits or opens a stream. Each tick is told
 * whether a stream runs and whether it is gone, and answers keep, stop or start. The retry time
 * carries over from one tick to the next, so the order of the calls matters.
 */
#include "platform/audio_watchdog.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

using namespace std::chrono_literals;
using Step = AudioWatchdog::Step;

// Away from the clock's zero, so a default time can't pass for a recorded attempt.
const MonotonicTime t0 = MonotonicTime{} + 1h;

TEST(AudioWatchdogTest, EachTickStepsByTheStreamAndTheRetryTime) {
    struct Case {
        const char* what;
        bool running;
        bool gone;
        std::chrono::milliseconds since;  // from the last attempt
        Step step;
    };
    const Case cases[] = {
        {"a healthy stream is left alone", true, false, 0ms, Step::keep},
        {"a gone stream is stopped at once", true, true, 0ms, Step::stop},
        {"no stream: no attempt within the interval", false, false, 1999ms, Step::keep},
        {"no stream: an attempt once the interval is over", false, false, 2000ms, Step::start},
        {"a gone flag without a stream changes nothing", false, true, 1999ms, Step::keep},
    };
    for (const Case& c : cases) {
        AudioWatchdog watchdog(2000ms);
        // Puts the next attempt at t0 + 2000ms: a tick at 1999ms is too early, one at 2000ms is
        // due.
        watchdog.attempted(t0);
        EXPECT_EQ(watchdog.tick(c.running, c.gone, t0 + c.since), c.step) << c.what;
    }
}

TEST(AudioWatchdogTest, TheFirstAttemptIsDueAtOnceAndEveryStopOrAttemptPushesTheNext) {
    AudioWatchdog watchdog(2000ms);
    EXPECT_EQ(watchdog.retryAt(), MonotonicTime::min());
    EXPECT_EQ(watchdog.tick(false, false, t0), Step::start);
    EXPECT_EQ(watchdog.retryAt(), t0 + 2000ms);

    // The attempt worked; later the stream goes.
    EXPECT_EQ(watchdog.tick(true, true, t0 + 5s), Step::stop);
    // Counted from the stop, not from the first attempt: 5s + 2000ms = 7s.
    EXPECT_EQ(watchdog.retryAt(), t0 + 7s);
    EXPECT_EQ(watchdog.tick(false, false, t0 + 6s), Step::keep);
    EXPECT_EQ(watchdog.tick(false, false, t0 + 7s), Step::start);
    // That attempt failed: the next one waits the whole interval again.
    EXPECT_EQ(watchdog.tick(false, false, t0 + 8s), Step::keep);
    EXPECT_EQ(watchdog.tick(false, false, t0 + 9s), Step::start);
}

}  // namespace
}  // namespace talvane

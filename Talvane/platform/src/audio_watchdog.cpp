/*
 * Turns each tick's state into keep, stop or start.
 */
#include "platform/audio_watchdog.hpp"

namespace talvane {

AudioWatchdog::Step AudioWatchdog::tick(bool running, bool gone, MonotonicTime now) {
    if (running) {
        // A stop ignores `retryAt_`; only a start waits for it.
        if (!gone) return Step::keep;
        attempted(now);
        return Step::stop;
    }
    if (now < retryAt_) return Step::keep;
    attempted(now);
    return Step::start;
}

}  // namespace talvane

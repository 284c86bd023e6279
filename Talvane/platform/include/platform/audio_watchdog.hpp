#pragma once

// Keeps one of the computer's audio streams going while its device comes and goes: a program
// feed's capture and the director's headset alike. On each of its owner's ticks it says what to
// do: stop a stream that has gone (it failed, or stayed silent too long), or try a new one, at most
// once per retry interval: every attempt, successful or not, and every stop push the next attempt
// that far away. It only decides; the owner stops and starts its stream and says what the
// operator sees.

#include <chrono>

#include "platform/ticking.hpp"

namespace talvane {

class AudioWatchdog {
  public:
    enum class Step { keep, stop, start };

    explicit AudioWatchdog(std::chrono::milliseconds retry) : retry_(retry) {}

    // `running`: a stream exists; `gone`: that stream has failed or stayed silent too long. A
    // stop or start that this returns counts as done at `now`.
    Step tick(bool running, bool gone, MonotonicTime now);
    // An attempt made outside a tick (the first one of a start) counts the same.
    void attempted(MonotonicTime now) { retryAt_ = now + retry_; }
    // No attempt is made before this; the distant past until the first one.
    MonotonicTime retryAt() const { return retryAt_; }

  private:
    std::chrono::milliseconds retry_;
    MonotonicTime retryAt_ = MonotonicTime::min();
};

}  // namespace talvane

#pragma once

// Time for the director station and the feeds: a monotonic clock and main-thread repeating timers,
// both injected so that tests step time and fire ticks by hand.

#include <chrono>
#include <functional>
#include <memory>

namespace talvane {

using MonotonicTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    virtual MonotonicTime now() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
  public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
};

// A running repeating timer; destroying it stops it, so no tick runs after its owner is gone.
class RepeatingTimer {
  public:
    virtual ~RepeatingTimer() = default;
};

class TimerFactory {
  public:
    virtual ~TimerFactory() = default;
    // Calls `onTick` on the calling (main) thread every `interval` until the timer is destroyed.
    virtual std::unique_ptr<RepeatingTimer> startRepeating(std::chrono::milliseconds interval,
                                                           std::function<void()> onTick) = 0;
};

// Timers of the Qt event loop of the calling thread.
class QtTimerFactory final : public TimerFactory {
  public:
    std::unique_ptr<RepeatingTimer> startRepeating(std::chrono::milliseconds interval,
                                                   std::function<void()> onTick) override;
};

}  // namespace talvane

/*
 * Lets a test drive time by hand. The clock and the timers are independent: advancing FakeClock
 * fires nothing, and fire() pays no heed to intervals. Each timer is an Entry shared between the
 * factory's list and the handle given to the caller, whose destruction stops it.
 */
#pragma once

// A clock and repeating timers that move only when the test says so.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ticking.hpp"

namespace talvane::testing {

class FakeClock final : public MonotonicClock {
  public:
    MonotonicTime time = MonotonicTime{} + std::chrono::hours(1);
    MonotonicTime now() const override { return time; }
    void advance(std::chrono::milliseconds by) { time += by; }
};

// Timers that fire only when the test says so.
class FakeTimers final : public TimerFactory {
  public:
    struct Entry {
        std::chrono::milliseconds interval;
        std::function<void()> onTick;
        bool alive = true;
    };

    std::unique_ptr<RepeatingTimer> startRepeating(std::chrono::milliseconds interval,
                                                   std::function<void()> onTick) override {
        entries.push_back(std::make_shared<Entry>(Entry{interval, std::move(onTick)}));
        return std::make_unique<Handle>(entries.back());
    }

    // Fires every live timer once.
    void fire() {
        // Works on a copy because a tick may start timers and so reallocate `entries`; those wait
        // for the next fire(). `alive` is read at each entry's turn, so a timer stopped by an
        // earlier tick is skipped.
        auto current = entries;
        for (auto& entry : current)
            if (entry->alive) entry->onTick();
    }
    int live() const {
        int count = 0;
        for (const auto& entry : entries) count += entry->alive ? 1 : 0;
        return count;
    }

    std::vector<std::shared_ptr<Entry>> entries;

  private:
    struct Handle final : RepeatingTimer {
        explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        // Only marks the entry; it stays in `entries`, where a test can still read its interval.
        ~Handle() override { entry->alive = false; }
        std::shared_ptr<Entry> entry;
    };
};

}  // namespace talvane::testing

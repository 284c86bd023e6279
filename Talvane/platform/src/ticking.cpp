/*
 * Repeating timers on Qt's event loop: the factory hands out a timer that is already running, and
 * destroying it ends the ticks. The creating thread must run an event loop.
 */
#include "platform/ticking.hpp"

#include <QTimer>

namespace talvane {
namespace {

class QtRepeatingTimer final : public RepeatingTimer {
  public:
    QtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> onTick) {
        // Qt's default coarse timer may be off by 5% of the interval.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(onTick)] { tick(); });
        timer_.start();
    }

  private:
    QTimer timer_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> QtTimerFactory::startRepeating(std::chrono::milliseconds interval,
                                                               std::function<void()> onTick) {
    return std::make_unique<QtRepeatingTimer>(interval, std::move(onTick));
}

}  // namespace talvane

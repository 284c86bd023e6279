#pragma once

// Runs the event loop until a condition holds, with a generous deadline so a loaded machine
// never fails a test that is right.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace talvane::testing {

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    QDeadlineTimer timer(deadline);
    // The loop sleeps until an event comes; the short timer wakes it to look again, so that a
    // condition another thread makes true is seen soon without the wait spinning on a core.
    QTimer wake;
    wake.start(2);
    while (!condition()) {
        if (timer.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);  // and whatever came with it
    }
    return true;
}

}  // namespace talvane::testing

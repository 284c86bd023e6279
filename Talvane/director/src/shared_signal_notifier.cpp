/*
 * Passes each call on to the notifications_ object or its center and keeps nothing of its own.
 * There is one action handler slot, so setting a handler replaces the previous one, and an empty
 * function clears it.
 */
#include "director/director_seams.hpp"

namespace talvane {

void SharedSignalNotifier::requestAuthorization() {
    notifications_.center().requestAuthorization();
}

void SharedSignalNotifier::postSignal(const intercom_engine::IncomingSignal& signal,
                                      const QString& title, const QString& body) {
    notifications_.postSignal(signal.id, signal.isCall, title, body);
}

void SharedSignalNotifier::removeDelivered(const QString& identifier) {
    notifications_.center().removeDelivered({identifier});
}

void SharedSignalNotifier::clearSignals() {
    notifications_.clearSignals();
}

void SharedSignalNotifier::setActionHandler(
    std::function<void(std::uint64_t, SignalAction)> handler) {
    notifications_.onAction = std::move(handler);
}

}  // namespace talvane

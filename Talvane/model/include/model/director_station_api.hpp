#pragma once

// What the application model and the menu-bar icon use of the director station. The station
// itself (engine, audio, announcer) is built elsewhere and implements this.

#include <QObject>
#include <vector>

#include "intercom_engine/records.hpp"

namespace talvane {

class DirectorStationApi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Disconnects, disposes the audio unit, clears the station's live state, stops the announcer
    // and withdraws delivered "signal-" notifications. Safe on a station that never started.
    virtual void stop() = 0;

    // The latest snapshot's incoming calls (`isCall` true), in snapshot order; empty without one.
    virtual std::vector<intercom_engine::IncomingSignal> incomingCalls() const = 0;
    // The same for pings (`isCall` false).
    virtual std::vector<intercom_engine::IncomingSignal> incomingPings() const = 0;

  signals:
    // After a snapshot changed `incomingCalls` or `incomingPings`.
    void incomingChanged();
};

}  // namespace talvane

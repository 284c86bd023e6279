#pragma once

// What the application model uses of the organisation link. The link itself (organisation
// service calls, teams, relay grant) is built elsewhere and implements this. Every asynchronous
// call runs `done` later on the main thread, whatever the outcome: failures land in the link's
// own fields, never with the caller.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "server/local_server.hpp"

namespace talvane {

struct ShowConfig;

class CloudLinkApi {
  public:
    using Done = std::function<void()>;
    virtual ~CloudLinkApi() = default;

    // Sends the heartbeat while linked (nothing otherwise) and applies its answer.
    virtual void heartbeat(const QString& stationName, const QStringList& serverAddresses,
                           int crewCount, const ShowConfig& show, const LocalServer& localServer,
                           const QString& relayState, Done done) = 0;
    // While linked: fetches the organisation's teams and positions.
    virtual void refreshState(const LocalServer& localServer, Done done) = 0;
    // Registers the installation with the device code, stores the link, pushes the auth settings
    // to the local server and refreshes the state.
    virtual void link(const QString& code, const QString& stationName, const LocalServer& localServer,
                      Done done) = 0;
    // Writes or deletes the auth file and sends it to the local server; outcome ignored.
    virtual void pushAuth(const LocalServer& localServer, Done done) = 0;
    // Withdraws the relay grant from the local server (the model never pushes a grant itself).
    virtual void pushRelay(std::nullopt_t noGrant, const LocalServer& localServer, Done done) = 0;

    // `link` set to absent: the stored link is removed too.
    virtual void clearLink() = 0;
    // `teams` set to the empty list.
    virtual void clearTeams() = 0;
    // Each assignment is stored under the user defaults "guestsAllowed" and "remoteAccess".
    virtual void setGuestsAllowed(bool allowed) = 0;
    virtual void setRemoteAccess(bool on) = 0;
};

}  // namespace talvane

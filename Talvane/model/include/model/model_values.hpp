#pragma once

// The values the application model derives for its views and notifications, as pure functions of
// the supervisor's state, its status document and the show setup.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "server/server_controller.hpp"
#include "server/talvane_status.hpp"
#include "show/show_config.hpp"

namespace talvane {

// "Stopped", "Starting…", "Running · <name>", or the failure's own sentence.
QString statusText(const ServerController::State& state, const QString& stationName);

// The role a join request is let in with: the first role that does not manage, else the first
// role, else "".
QString defaultRole(const QList<ShowConfig::Role>& roles);

QStringList roleNames(const QList<ShowConfig::Role>& roles);

// Only a listed station that is not one of this computer's own may be moved or removed.
bool canMove(const std::optional<TalvaneStatus>& status, std::uint32_t stationId);

// A person is let in only with a role the show still has, named exactly: a role it does not know
// would let them hear everything and talk everywhere.
bool canLetIn(const QString& role, const QStringList& roleNames);

// The crew who would lose the intercom if this computer's media server stopped: the stations that
// are neither program feeds nor this computer's own (the director's station among them).
int connectedCrew(const std::optional<TalvaneStatus>& status);

// What one status change means for the join-request notifications.
struct JoinRequestNotices {
    struct Post {
        std::uint64_t id = 0;
        QString title;
        QString body;
        bool operator==(const Post&) const = default;
    };
    std::vector<Post> post;             // new requests, in document order
    std::vector<std::uint64_t> remove;  // requests that are gone
    std::set<std::uint64_t> pending;    // the new `notifiedRequests`
    bool operator==(const JoinRequestNotices&) const = default;
};

JoinRequestNotices joinRequestNotices(const std::optional<TalvaneStatus>& status,
                                      const std::set<std::uint64_t>& notified);

}  // namespace talvane

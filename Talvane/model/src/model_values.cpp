/*
 * Derives what the views show and the model decides from the server state, the roles and the crew
 * status. The functions keep no state; a missing status reads as nobody there. The pending set of
 * one joinRequestNotices call is meant to be the notified set of the next.
 */
#include "model/model_values.hpp"

namespace talvane {

QString statusText(const ServerController::State& state, const QString& stationName) {
    using Kind = ServerController::State::Kind;
    switch (state.kind) {
        case Kind::Stopped:
            return QStringLiteral("Stopped");
        case Kind::Starting:
            return QStringLiteral(u"Starting\u2026");
        case Kind::Running:
            return QStringLiteral(u"Running \u00B7 ") + stationName;
        case Kind::Failed:
            return state.message;
    }
    return {};
}

QString defaultRole(const QList<ShowConfig::Role>& roles) {
    for (const ShowConfig::Role& role : roles)
        if (!role.managesCrew()) return role.name;
    // Reached when each role manages the crew or there are none: the first role then serves, or an
    // empty name.
    return roles.isEmpty() ? QString() : roles.constFirst().name;
}

QStringList roleNames(const QList<ShowConfig::Role>& roles) {
    QStringList names;
    for (const ShowConfig::Role& role : roles) names << role.name;
    return names;
}

bool canMove(const std::optional<TalvaneStatus>& status, std::uint32_t stationId) {
    if (!status) return false;
    // A station without a local flag counts as remote and can be moved; an unknown id can't.
    for (const TalvaneStatus::Station& station : status->stations)
        if (station.id == stationId) return !station.local.value_or(false);
    return false;
}

bool canLetIn(const QString& role, const QStringList& roleNames) {
    return !role.isEmpty() && roleNames.contains(role);
}

int connectedCrew(const std::optional<TalvaneStatus>& status) {
    if (!status) return 0;
    int count = 0;
    for (const TalvaneStatus::Station& station : status->crew())
        if (!station.local.value_or(false)) ++count;
    return count;
}

JoinRequestNotices joinRequestNotices(const std::optional<TalvaneStatus>& status,
                                      const std::set<std::uint64_t>& notified) {
    JoinRequestNotices notices;
    if (status && status->requests) {
        // The insert comes first so that a request already notified still enters pending and isn't
        // withdrawn below. With 1 and 2 notified and 2, 3, 3 listed, 3 is posted once and 1
        // removed.
        for (const TalvaneStatus::JoinRequest& request : *status->requests) {
            // A request listed twice is still one notification.
            if (!notices.pending.insert(request.id).second || notified.count(request.id)) continue;
            notices.post.push_back(
                {request.id, request.name + QStringLiteral(" wants to join"),
                 request.verified
                     ? QStringLiteral("Signed in, not on a team that uses this Talvane")
                     : QStringLiteral("Guest, no Quorvel account")});
        }
    }
    // Without a status or request list pending is empty, so every notified request is withdrawn.
    for (const std::uint64_t id : notified)
        if (!notices.pending.count(id)) notices.remove.push_back(id);
    return notices;
}

}  // namespace talvane

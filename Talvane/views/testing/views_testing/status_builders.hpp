#pragma once

// Status documents for the windows' text tables: crew and feed stations, a network report, and a
// document listing them.

#include <optional>
#include <vector>

#include "server/talvane_status.hpp"

namespace talvane::testing {

inline TalvaneStatus::Station crew(std::uint32_t id, QString name, std::optional<TalvaneStatus::Report> report = std::nullopt) {
    TalvaneStatus::Station s;
    s.id = id;
    s.name = std::move(name);
    s.role = QStringLiteral("Camera");
    s.audioConnected = true;
    s.report = std::move(report);
    return s;
}

inline TalvaneStatus::Station feed(std::uint32_t id, QString name) {
    TalvaneStatus::Station s = crew(id, std::move(name));
    s.feed = true;
    return s;
}

inline TalvaneStatus::Report report(double rtt, double jitter, QString route = QStringLiteral("Wired")) {
    return {rtt, jitter, std::move(route)};
}

inline TalvaneStatus statusWith(std::vector<TalvaneStatus::Station> stations) {
    TalvaneStatus s;
    s.version = QStringLiteral("1.4.2");
    s.stations = std::move(stations);
    return s;
}

}  // namespace talvane::testing

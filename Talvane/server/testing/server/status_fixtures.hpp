/*
 * Builds status documents as JSON and, for code that starts after decoding, ready-made status
 * values. The JSON side writes each key decodeTalvaneStatus insists on, in snake case, so a test
 * sets just what it is about. Stations from stationJson can be passed to statusJson, and `bytes`
 * gives the form the decoder takes; StatusDocument does it all from plain counts and lists.
 */
#pragma once

// Status documents for tests, written as the media server writes them.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "server/talvane_status.hpp"

namespace talvane::testing {

// `report` holds the round trip first and the jitter second: {20, 2} writes rtt_ms 20 and
// jitter_ms 2. Without it the key is left out, and averageLatency skips the station.
inline QJsonObject stationJson(int id, const QString& name, bool feed = false,
                               std::optional<std::pair<double, double>> report = std::nullopt) {
    QJsonObject s{{"id", id},
                  {"name", name},
                  {"role", "Crew"},
                  {"feed", feed},
                  {"audio_connected", true},
                  {"talking", QJsonArray{}},
                  {"listening", QJsonArray{"stage"}},
                  {"connected_secs", 5}};
    if (report)
        s["report"] = QJsonObject{{"rtt_ms", report->first}, {"jitter_ms", report->second}, {"route", "Wired"}};
    return s;
}

// `relay` and `requests` are left out when unset. An empty array for `requests` still writes the
// key, so both cases can be tested.
inline QJsonObject statusJson(qint64 uptime = 10, std::optional<QString> relay = std::nullopt,
                              QJsonArray stations = {}, std::optional<QJsonArray> requests = std::nullopt) {
    QJsonObject o{{"name", "Stage"},
                  {"version", "1.0"},
                  {"uptime_secs", uptime},
                  {"addresses", QJsonArray{"10.0.0.5:7700"}},
                  {"parties", QJsonArray{QJsonObject{{"id", "stage"}, {"name", "Stage"}, {"color", "blue"}, {"program", false}}}},
                  {"stations", stations},
                  {"calls_ringing", 0},
                  {"tally_connected", false},
                  {"tally", QJsonArray{}}};
    if (relay) o["relay"] = *relay;
    if (requests) o["requests"] = *requests;
    return o;
}

inline QByteArray bytes(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A status document as the media server writes it.
struct StatusDocument {
    std::uint64_t uptime = 10;
    QStringList addresses{"192.168.1.20:7700"};
    std::optional<QString> relay;
    int crew = 0;
    int feeds = 0;
    std::vector<std::pair<std::uint64_t, QString>> requests;
    // When false the key is left out, even if `requests` has entries; when true an empty
    // `requests` writes an empty list.
    bool withRequestList = true;

    QByteArray json() const {
        QJsonArray stations;
        auto station = [&](int id, bool feed) {
            return QJsonObject{{"id", id},
                               {"name", QStringLiteral("Station %1").arg(id)},
                               {"role", feed ? "Program" : "Camera"},
                               {"feed", feed},
                               {"audio_connected", true},
                               {"talking", QJsonArray()},
                               {"listening", QJsonArray()},
                               {"connected_secs", 5}};
        };
        // Crew ids count from 1 and feed ids from 100, so two crew and one feed get 1, 2 and 100.
        // Ids stay distinct as long as `crew` is below 100 or there are no feeds.
        for (int i = 0; i < crew; ++i) stations.append(station(i + 1, false));
        for (int i = 0; i < feeds; ++i) stations.append(station(100 + i, true));
        QJsonObject doc{{"name", "Main"},
                        {"version", "1.0"},
                        {"uptime_secs", static_cast<qint64>(uptime)},
                        {"addresses", QJsonArray::fromStringList(addresses)},
                        {"parties", QJsonArray()},
                        {"stations", stations},
                        {"calls_ringing", 0},
                        {"tally_connected", false},
                        {"tally", QJsonArray()}};
        if (relay) doc["relay"] = *relay;
        if (withRequestList) {
            // Whether a request is verified follows from its id: 1 and 3 are not, 2 is. Ids pass
            // through qint64, so they have to stay below 2^63.
            QJsonArray list;
            for (const auto& [id, name] : requests)
                list.append(QJsonObject{{"id", static_cast<qint64>(id)},
                                        {"name", name},
                                        {"verified", id % 2 == 0},
                                        {"asked_secs", 3}});
            doc["requests"] = list;
        }
        return QJsonDocument(doc).toJson(QJsonDocument::Compact);
    }
};

// Decoded statuses, for what reads them.
inline TalvaneStatus::JoinRequest joinRequest(std::uint64_t id, const QString& name, bool verified = false) {
    // The waiting time, photo and colour keep their defaults.
    TalvaneStatus::JoinRequest r;
    r.id = id;
    r.name = name;
    r.verified = verified;
    return r;
}

inline TalvaneStatus statusWithRequests(std::vector<TalvaneStatus::JoinRequest> requests) {
    // Apart from the requests the status is as constructed, without the values the decoder would
    // demand.
    TalvaneStatus status;
    status.requests = std::move(requests);
    return status;
}

}  // namespace talvane::testing

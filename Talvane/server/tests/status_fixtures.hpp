/*
 * Builds status documents as JSON objects, so a test names only the values it cares about and
 * takes the rest from defaults. Objects from stationJson go into the stations array given to
 * statusJson, and bytes turns a finished object into compact text.
 */
#pragma once

// Status documents for tests, written as the media server writes them.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace talvane::testing {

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
    // The pair is rtt_ms first and jitter_ms second, so {12, 3} gives 12 and 3. Without it the key
    // is absent, not null.
    if (report)
        s["report"] = QJsonObject{{"rtt_ms", report->first}, {"jitter_ms", report->second}, {"route", "Wired"}};
    return s;
}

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
    // An empty array still writes the key, so a list with no requests differs from a document
    // without one.
    if (requests) o["requests"] = *requests;
    return o;
}

inline QByteArray bytes(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace talvane::testing

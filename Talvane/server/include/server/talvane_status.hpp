#pragma once

// The media server's status document, as its GET /status answers it (snake-case JSON), with the
// values the views derive from it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace talvane {

struct TalvaneStatus {
    struct Party {
        QString id;
        QString name;
        QString color;
        bool program = false;
        bool operator==(const Party&) const = default;
    };

    // A role as the server runs it, in the show file's terms.
    struct Role {
        QString name;
        QStringList listen;
        std::optional<QStringList> talk;
        std::optional<QStringList> groups;
        QStringList positions;
        std::optional<bool> manages;
        bool operator==(const Role&) const = default;
    };

    struct Report {
        double rttMs = 0;
        double jitterMs = 0;
        QString route;
        bool operator==(const Report&) const = default;
    };

    struct Station {
        std::uint32_t id = 0;
        QString name;
        QString role;
        bool feed = false;
        bool audioConnected = false;
        QStringList talking;
        QStringList listening;
        std::optional<Report> report;
        std::uint64_t connectedSecs = 0;
        std::optional<std::uint16_t> camera;
        std::optional<bool> remote;
        std::optional<bool> local;
        std::optional<bool> guest;
        std::optional<QString> photo;
        std::optional<QString> color;
        bool operator==(const Station&) const = default;
    };

    struct TallyInput {
        std::uint16_t id = 0;
        QString name;
        bool program = false;
        bool preview = false;
        bool operator==(const TallyInput&) const = default;
    };

    struct JoinRequest {
        std::uint64_t id = 0;
        QString name;
        bool verified = false;
        std::uint64_t askedSecs = 0;
        std::optional<QString> photo;
        std::optional<QString> color;
        bool operator==(const JoinRequest&) const = default;
    };

    QString name;
    QString version;
    std::uint64_t uptimeSecs = 0;
    QStringList addresses;
    std::vector<Party> parties;
    // Absent when the server does not report its roles.
    std::optional<std::vector<Role>> roles;
    std::vector<Station> stations;
    std::int64_t callsRinging = 0;
    std::optional<QString> atem;
    bool tallyConnected = false;
    std::vector<TallyInput> tally;
    std::optional<QString> relay;
    std::optional<std::vector<JoinRequest>> requests;

    bool operator==(const TalvaneStatus&) const = default;

    // The people: stations that are not program feeds, in document order.
    std::vector<Station> crew() const;
    // The program feeds, in document order.
    std::vector<Station> feedStations() const;
    // Mean of rtt/2 + jitter over the crew stations that carry a report, in milliseconds.
    std::optional<double> averageLatency() const;
};

// Why a document could not be read: the exact text, naming the key that failed.
struct StatusDecodeError {
    QString text;
    bool operator==(const StatusDecodeError&) const = default;
};

// Every text of a document is cut to this many characters: the views never lay out a name of
// megabytes, and no id or label of a real server comes near it.
inline constexpr qsizetype kLongestStatusText = 1000;

// Reads a status document. Unknown keys are ignored; a required key that is missing or of the
// wrong type (a number that does not fit its field included) fails the whole document, and so
// does nesting deeper than any document has.
std::variant<TalvaneStatus, StatusDecodeError> decodeTalvaneStatus(const QByteArray& json);

}  // namespace talvane

#pragma once

// The records exchanged with the organisation service, with their JSON forms. Each record reads
// the members it names and ignores the others; a required member that is missing, null or of
// another type fails the whole record with a sentence saying where.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace talvane::quorvel {

// A decoded value, or the decoder's sentence for why it could not be read.
template <typename T>
struct Decoded {
    std::variant<T, QString> outcome;

    bool ok() const { return std::holds_alternative<T>(outcome); }
    const T& value() const { return std::get<T>(outcome); }
    const QString& error() const { return std::get<QString>(outcome); }
};

// The station's link to an organisation; kept in the settings as JSON.
struct Link {
    QString serverId;
    QString organizationName;  // empty when the service named no organisation
    QString publicKey;

    bool operator==(const Link&) const = default;
};

struct Position {
    QString id;
    QString name;

    bool operator==(const Position&) const = default;
};

struct Team {
    QString id;
    QString name;
    std::optional<QString> parentId;  // the team this one sits under
    std::vector<Position> positions;

    bool operator==(const Team&) const = default;
};

// What the media server needs to reach the relay. The token is a credential: never logged.
struct RelayGrant {
    QString url;
    QString token;

    bool operator==(const RelayGrant&) const = default;
};

// Result of "talvaneRegister".
struct Registered {
    struct Server {
        QString id;
        bool operator==(const Server&) const = default;
    };
    struct Organization {
        QString name;
        bool operator==(const Organization&) const = default;
    };
    Server server;
    std::optional<Organization> organization;
    QString publicKey;

    bool operator==(const Registered&) const = default;
};

// Result of "talvaneState".
struct TalvaneState {
    QString publicKey;
    std::vector<Team> teams;

    bool operator==(const TalvaneState&) const = default;
};

// Result of "talvaneHeartbeat".
struct Beat {
    QString publicKey;
    std::optional<RelayGrant> relay;

    bool operator==(const Beat&) const = default;
};

// Reading a record from the JSON value at `path` (the path only names the place in errors).
Decoded<Link> decodeLink(const QJsonValue& json, const QString& path = QStringLiteral("link"));
Decoded<Team> decodeTeam(const QJsonValue& json, const QString& path = QStringLiteral("team"));
Decoded<RelayGrant> decodeRelayGrant(const QJsonValue& json,
                                     const QString& path = QStringLiteral("relay"));
Decoded<Registered> decodeRegistered(const QJsonValue& json,
                                     const QString& path = QStringLiteral("result"));
Decoded<TalvaneState> decodeTalvaneState(const QJsonValue& json,
                                         const QString& path = QStringLiteral("result"));
Decoded<Beat> decodeBeat(const QJsonValue& json, const QString& path = QStringLiteral("result"));

// The generic entry point used by the cloud call: one overload per result record.
inline Decoded<Registered> decode(const QJsonValue& json, Registered*) { return decodeRegistered(json); }
inline Decoded<TalvaneState> decode(const QJsonValue& json, TalvaneState*) { return decodeTalvaneState(json); }
inline Decoded<Beat> decode(const QJsonValue& json, Beat*) { return decodeBeat(json); }

QJsonObject toJson(const Link& link);
QJsonObject toJson(const RelayGrant& grant);

}  // namespace talvane::quorvel

#include "cloud/quorvel_records.hpp"

#include <QJsonArray>

namespace talvane::quorvel {
namespace {

// Thrown only inside this file, to leave a nested read at its first fault; every public function
// turns it into a `Decoded` error.
struct Fault {
    QString text;
};

[[noreturn]] void fail(const QString& path, const char* problem) {
    throw Fault{QStringLiteral("The answer couldn't be read: \"%1\" %2.").arg(path, QLatin1String(problem))};
}

QJsonObject objectAt(const QJsonValue& json, const QString& path) {
    if (json.isUndefined() || json.isNull()) fail(path, "is missing");
    if (!json.isObject()) fail(path, "is not an object");
    return json.toObject();
}

QString requiredText(const QJsonObject& object, const QString& path, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    const QString where = path + QLatin1Char('.') + QLatin1String(key);
    if (value.isUndefined() || value.isNull()) fail(where, "is missing");
    if (!value.isString()) fail(where, "is not text");
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject& object, const QString& path, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) fail(path + QLatin1Char('.') + QLatin1String(key), "is not text");
    return value.toString();
}

QJsonArray requiredArray(const QJsonObject& object, const QString& path, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    const QString where = path + QLatin1Char('.') + QLatin1String(key);
    if (value.isUndefined() || value.isNull()) fail(where, "is missing");
    if (!value.isArray()) fail(where, "is not a list");
    return value.toArray();
}

QString element(const QString& path, qsizetype index) {
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

Link readLink(const QJsonValue& json, const QString& path) {
    const QJsonObject o = objectAt(json, path);
    return Link{requiredText(o, path, "serverId"), requiredText(o, path, "organizationName"),
                requiredText(o, path, "publicKey")};
}

Position readPosition(const QJsonValue& json, const QString& path) {
    const QJsonObject o = objectAt(json, path);
    return Position{requiredText(o, path, "id"), requiredText(o, path, "name")};
}

Team readTeam(const QJsonValue& json, const QString& path) {
    const QJsonObject o = objectAt(json, path);
    Team team;
    team.id = requiredText(o, path, "id");
    team.name = requiredText(o, path, "name");
    team.parentId = optionalText(o, path, "parentId");
    const QString positionsPath = path + QStringLiteral(".positions");
    const QJsonArray positions = requiredArray(o, path, "positions");
    for (qsizetype i = 0; i < positions.size(); ++i)
        team.positions.push_back(readPosition(positions[i], element(positionsPath, i)));
    return team;
}

RelayGrant readRelayGrant(const QJsonValue& json, const QString& path) {
    const QJsonObject o = objectAt(json, path);
    return RelayGrant{requiredText(o, path, "url"), requiredText(o, path, "token")};
}

Registered readRegistered(const QJsonValue& json, const QString& path) {
    const QJsonObject o = objectAt(json, path);
    Registered registered;
    const QString serverPath = path + QStringLiteral(".server");
    registered.server.id = requiredText(objectAt(o.value(QLatin1String("server")), serverPath), serverPath, "id");
    const QJsonValue organization = o.value(QLatin1String("organization"));
    if (!organization.isUndefined() && !organization.isNull()) {
        const QString organizationPath = path + QStringLiteral(".organization");
        registered.organization = Registered::Organization{
            requiredText(objectAt(organization, organizationPath), organizationPath, "name")};
    }
    registered.publicKey = requiredText(o, path, "publicKey");
    return registered;
}

TalvaneState readTalvaneState(const QJsonValue& json, const QString& path) {
    const QJsonObject o = objectAt(json, path);
    TalvaneState state;
    state.publicKey = requiredText(o, path, "publicKey");
    const QString teamsPath = path + QStringLiteral(".teams");
    const QJsonArray teams = requiredArray(o, path, "teams");
    for (qsizetype i = 0; i < teams.size(); ++i) state.teams.push_back(readTeam(teams[i], element(teamsPath, i)));
    return state;
}

Beat readBeat(const QJsonValue& json, const QString& path) {
    const QJsonObject o = objectAt(json, path);
    Beat beat;
    beat.publicKey = requiredText(o, path, "publicKey");
    const QJsonValue relay = o.value(QLatin1String("relay"));
    if (!relay.isUndefined() && !relay.isNull())
        beat.relay = readRelayGrant(relay, path + QStringLiteral(".relay"));
    return beat;
}

template <typename T, typename Reader>
Decoded<T> guarded(Reader read, const QJsonValue& json, const QString& path) {
    try {
        return Decoded<T>{read(json, path)};
    } catch (const Fault& fault) {
        return Decoded<T>{fault.text};
    }
}

}  // namespace

Decoded<Link> decodeLink(const QJsonValue& json, const QString& path) {
    return guarded<Link>(readLink, json, path);
}
Decoded<Team> decodeTeam(const QJsonValue& json, const QString& path) {
    return guarded<Team>(readTeam, json, path);
}
Decoded<RelayGrant> decodeRelayGrant(const QJsonValue& json, const QString& path) {
    return guarded<RelayGrant>(readRelayGrant, json, path);
}
Decoded<Registered> decodeRegistered(const QJsonValue& json, const QString& path) {
    return guarded<Registered>(readRegistered, json, path);
}
Decoded<TalvaneState> decodeTalvaneState(const QJsonValue& json, const QString& path) {
    return guarded<TalvaneState>(readTalvaneState, json, path);
}
Decoded<Beat> decodeBeat(const QJsonValue& json, const QString& path) {
    return guarded<Beat>(readBeat, json, path);
}

QJsonObject toJson(const Link& link) {
    return QJsonObject{{QStringLiteral("serverId"), link.serverId},
                       {QStringLiteral("organizationName"), link.organizationName},
                       {QStringLiteral("publicKey"), link.publicKey}};
}

QJsonObject toJson(const RelayGrant& grant) {
    return QJsonObject{{QStringLiteral("url"), grant.url}, {QStringLiteral("token"), grant.token}};
}

}  // namespace talvane::quorvel

#pragma once

// The show setup: the parties people talk on, the roles they join as, the links from groups of
// parties to organisation teams, and the switcher whose tally the media server follows. One JSON
// form serves both the show file and the media server's PUT /config body.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace talvane {

struct ShowConfig {
    struct Party {
        QString id;
        QString name;
        QString color = QStringLiteral("gray");  // normally a PartyColor name; any text is kept
        bool program = false;
        std::optional<QString> group;  // absent: the party is for everyone

        bool operator==(const Party&) const = default;
        QJsonObject toJson() const;
        static std::optional<Party> fromJson(const QJsonValue& value);
    };

    struct Role {
        QString name;
        QStringList listen;
        // Absent: talks on any party. Present and empty: listen only. The two must never merge.
        std::optional<QStringList> talk;
        std::optional<QStringList> groups;  // absent: sees every group
        QStringList positions;
        std::optional<bool> manages;  // absent: only a role named "Director" manages

        bool operator==(const Role&) const = default;
        QJsonObject toJson() const;
        static std::optional<Role> fromJson(const QJsonValue& value);

        // `manages` when present, else whether the name is "Director" (ASCII letters, any case).
        bool managesCrew() const;
    };

    struct GroupTeam {
        QString group;
        QString teamId;    // JSON "team_id"
        QString teamName;  // JSON "team_name"

        bool operator==(const GroupTeam&) const = default;
        QJsonObject toJson() const;
        static std::optional<GroupTeam> fromJson(const QJsonValue& value);
    };

    QList<Party> parties;
    QList<Role> roles;
    std::optional<QString> atem;
    QList<GroupTeam> teams;

    bool operator==(const ShowConfig&) const = default;

    // The JSON object (absent optionals left out, every other field written). The cloud heartbeat
    // nests this object as it is.
    QJsonObject toJson() const;
    // Nothing when a required key is missing or null, or any value has the wrong JSON type.
    static std::optional<ShowConfig> fromJson(const QJsonObject& object);
    // The same for JSON text, which is also refused when it nests deeper than
    // `text::kMaxJsonDepth` or its strings break JSON's rules (`text::json_strings_well_formed`).
    static std::optional<ShowConfig> decode(const QByteArray& bytes);

    // The show file's layout: indented, keys sorted.
    QByteArray encodeIndented() const;
    // The configuration request body.
    QByteArray encodeCompact() const;

    // "First Aid" -> "first-aid"; "party" when nothing is left. Not made unique here.
    static QString partyId(const QString& name);

    // Distinct group names of the parties, in order, compared without regard to case; the first
    // spelling met wins.
    QStringList groups() const;
    static QStringList groups(const QList<Party>& parties);
    // The first team link whose group equals `group` without regard to case.
    std::optional<GroupTeam> team(const QString& group) const;
    static std::optional<GroupTeam> team(const QString& group, const QList<GroupTeam>& teams);
    // Adds a template's parties (under free ids) and the roles whose names are not yet taken,
    // with their party lists following the renamed ids. `atem` and `teams` stay as they are.
    void merge(const ShowConfig& templateConfig);
};

}  // namespace talvane

/*
 * Turns a show setup into JSON and back, and looks up and combines setups by group, role name and
 * party id. Reading runs from the text checks in decode through fromJson to one reader for each
 * record, and a single refused field refuses the whole document. Writing takes the opposite path
 * through toJson, which both encoders share. Group and role names are compared without regard to
 * case by way of sameWithoutCase, while party ids are compared exactly.
 */
#include "show/show_config.hpp"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <algorithm>
#include <string_view>

#include "text/text.hpp"

namespace talvane {

namespace {

// A field as read: `ok` false when the document must be refused (wrong type, or a required key
// missing or null); `value` empty when an optional key is missing or null.
template <typename T>
struct Field {
    // When a required key was read and `ok` is true, `value` is filled; the fromJson functions
    // rely on this when they dereference it after their check.
    bool ok = true;
    std::optional<T> value;
};

// QJsonObject::value gives Undefined for a key that is not there, so a missing key and a null one
// are treated alike.
bool absent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

// With "id" required, a null gives `ok` false; with "color" optional, the same null gives `ok`
// true and no value. A value of another type is refused in both cases, never converted.
Field<QString> readString(const QJsonObject& o, const char* key, bool required) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return {!required, std::nullopt};
    if (!v.isString()) return {false, std::nullopt};
    return {true, v.toString()};
}

Field<bool> readBool(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return {true, std::nullopt};
    if (!v.isBool()) return {false, std::nullopt};
    return {true, v.toBool()};
}

// One item that is not text refuses the whole list instead of being skipped. An empty array gives
// a list that is present and empty, which keeps a role's "talk": [] apart from no "talk" at all.
Field<QStringList> readStrings(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return {true, std::nullopt};
    if (!v.isArray()) return {false, std::nullopt};
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString()) return {false, std::nullopt};
        list.append(item.toString());
    }
    return {true, list};
}

// Record must have a static fromJson that returns an optional. One refused record refuses the
// list, so a setup is never loaded with some of its parties or roles left out.
template <typename Record>
Field<QList<Record>> readRecords(const QJsonObject& o, const char* key, bool required) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return {!required, std::nullopt};
    if (!v.isArray()) return {false, std::nullopt};
    QList<Record> list;
    for (const QJsonValue& item : v.toArray()) {
        std::optional<Record> record = Record::fromJson(item);
        if (!record) return {false, std::nullopt};
        list.append(std::move(*record));
    }
    return {true, list};
}

// Full Unicode case folding: "Straße" and "STRASSE" are the same group. Qt's own case-insensitive
// comparison folds one character at a time and would keep them apart.
QString folded(const QString& text) {
    // The upper-case step does the expanding: "Straße" becomes "STRASSE", which then folds to
    // "strasse".
    return text.toUpper().toCaseFolded();
}

// Either kind of equality is enough. The plain comparison comes first because it builds no new
// strings; the full folding runs only when it finds a difference.
bool sameWithoutCase(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0 || folded(a) == folded(b);
}

// For a list of texts the compiler prefers this overload to the template below, which would call
// toJson on each item and QString has none.
QJsonArray toArray(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

template <typename Record>
QJsonArray toArray(const QList<Record>& list) {
    QJsonArray array;
    for (const Record& r : list) array.append(r.toJson());
    return array;
}

}  // namespace

QJsonObject ShowConfig::Party::toJson() const {
    QJsonObject o{{"id", id}, {"name", name}, {"color", color}, {"program", program}};
    if (group) o.insert("group", *group);
    return o;
}

// A missing "color" keeps the default of the struct and a missing "program" means false, while a
// missing "group" stays absent, which means the party is for everyone.
std::optional<ShowConfig::Party> ShowConfig::Party::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = readString(o, "id", true);
    const auto name = readString(o, "name", true);
    const auto color = readString(o, "color", false);
    const auto program = readBool(o, "program");
    const auto group = readString(o, "group", false);
    if (!id.ok || !name.ok || !color.ok || !program.ok || !group.ok) return std::nullopt;
    Party p;
    p.id = *id.value;
    p.name = *name.value;
    if (color.value) p.color = *color.value;
    p.program = program.value.value_or(false);
    p.group = group.value;
    return p;
}

// `listen` and `positions` are written even when empty. The three optionals are written only when
// present, so that an absent `talk` and an empty one are still different after a save and a load.
QJsonObject ShowConfig::Role::toJson() const {
    QJsonObject o{{"name", name}, {"listen", toArray(listen)}, {"positions", toArray(positions)}};
    if (talk) o.insert("talk", toArray(*talk));
    if (groups) o.insert("groups", toArray(*groups));
    if (manages) o.insert("manages", *manages);
    return o;
}

std::optional<ShowConfig::Role> ShowConfig::Role::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto name = readString(o, "name", true);
    const auto listen = readStrings(o, "listen");
    const auto talk = readStrings(o, "talk");
    const auto groups = readStrings(o, "groups");
    const auto positions = readStrings(o, "positions");
    const auto manages = readBool(o, "manages");
    if (!name.ok || !listen.ok || !talk.ok || !groups.ok || !positions.ok || !manages.ok)
        return std::nullopt;
    Role r;
    r.name = *name.value;
    // Only the two plain lists fall back to empty. A role given as just {"name": "Crew"} therefore
    // listens to no party but may talk on any, and sees every group.
    r.listen = listen.value.value_or(QStringList{});
    r.talk = talk.value;
    r.groups = groups.value;
    r.positions = positions.value.value_or(QStringList{});
    r.manages = manages.value;
    return r;
}

bool ShowConfig::Role::managesCrew() const {
    // The stored flag wins over the name: a "Director" with `manages` false does not manage.
    if (manages) return *manages;
    // ASCII letters only: a name that merely folds to "director" under Unicode rules is not it.
    static const QByteArray director = "director";
    // Equal lengths also keep `director.at(i)` in range in the loop below.
    if (name.size() != director.size()) return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const char16_t lower = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        if (lower != char16_t(director.at(i))) return false;
    }
    return true;
}

QJsonObject ShowConfig::GroupTeam::toJson() const {
    return QJsonObject{{"group", group}, {"team_id", teamId}, {"team_name", teamName}};
}

std::optional<ShowConfig::GroupTeam> ShowConfig::GroupTeam::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto group = readString(o, "group", true);
    const auto teamId = readString(o, "team_id", true);
    const auto teamName = readString(o, "team_name", true);
    if (!group.ok || !teamId.ok || !teamName.ok) return std::nullopt;
    return GroupTeam{*group.value, *teamId.value, *teamName.value};
}

QJsonObject ShowConfig::toJson() const {
    QJsonObject o{
        {"parties", toArray(parties)}, {"roles", toArray(roles)}, {"teams", toArray(teams)}};
    if (atem) o.insert("atem", *atem);
    return o;
}

// "parties" is the one required key: {"parties": []} gives an empty setup and {} is refused. Keys
// not read here are ignored and do not come back when the setup is written.
std::optional<ShowConfig> ShowConfig::fromJson(const QJsonObject& o) {
    const auto parties = readRecords<Party>(o, "parties", true);
    const auto roles = readRecords<Role>(o, "roles", false);
    const auto atem = readString(o, "atem", false);
    const auto teams = readRecords<GroupTeam>(o, "teams", false);
    if (!parties.ok || !roles.ok || !atem.ok || !teams.ok) return std::nullopt;
    ShowConfig c;
    c.parties = *parties.value;
    c.roles = roles.value.value_or(QList<Role>{});
    c.atem = atem.value;
    c.teams = teams.value.value_or(QList<GroupTeam>{});
    return c;
}

std::optional<ShowConfig> ShowConfig::decode(const QByteArray& bytes) {
    // Read as the media server reads a show, or the two would run different shows: no deeper than
    // its limit, and with strings as strict as its reader's (this one takes a raw tab, an unknown
    // escape or half of a surrogate pair).
    const std::string_view json(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Both checks need the raw bytes, since the parsed document no longer shows how its strings
    // were written. The view borrows from `bytes` and copies nothing.
    if (!text::json_nesting_within(json) || !text::json_strings_well_formed(json))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A list at the top level is valid JSON but no setup, so it is refused like text that does not
    // parse.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}

// QJsonObject keeps its keys sorted, so both layouts come out with sorted keys.
QByteArray ShowConfig::encodeIndented() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
}

QByteArray ShowConfig::encodeCompact() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

QString ShowConfig::partyId(const QString& name) {
    const QString lowered = name.toLower();
    QString id;
    bool pendingDash = false;
    bool afterKept = false;
    // Goes by whole code points, so that a letter stored as a surrogate pair is judged as one
    // character.
    for (const char32_t c : lowered.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // A combining mark belongs to the letter before it ("e" + U+0301 is one letter "é").
        const bool mark = category == QChar::Mark_NonSpacing ||
                          category == QChar::Mark_SpacingCombining ||
                          category == QChar::Mark_Enclosing;
        // A mark that follows a space or a sign has no letter to belong to and counts as a
        // separator.
        if (QChar::isLetterOrNumber(c) || (mark && afterKept)) {
            // A dash is written only once another kept character follows, so a run of separators
            // gives one dash and none stands at either end: " Aid & Co!" becomes "aid-co".
            if (pendingDash && !id.isEmpty()) id += u'-';
            pendingDash = false;
            afterKept = true;
            id += QString::fromUcs4(&c, 1);
        } else {
            pendingDash = true;
            afterKept = false;
        }
    }
    return id.isEmpty() ? QStringLiteral("party") : id;
}

QStringList ShowConfig::groups() const {
    return groups(parties);
}

QStringList ShowConfig::groups(const QList<Party>& parties) {
    QStringList result;
    // Spellings met before are settled at once: thousands of parties in a few groups cost one
    // pass. Only a new spelling is compared with the groups taken so far.
    QSet<QString> spellings;
    for (const Party& p : parties) {
        if (!p.group || spellings.contains(*p.group)) continue;
        // Recorded before the comparison, so a spelling that turns out to be a known group is
        // skipped the next time too. With "Stage", "STAGE" and "Audio" the result is "Stage",
        // "Audio".
        spellings.insert(*p.group);
        const bool seen = std::any_of(result.cbegin(), result.cend(), [&p](const QString& g) {
            return sameWithoutCase(g, *p.group);
        });
        if (!seen) result.append(*p.group);
    }
    return result;
}

std::optional<ShowConfig::GroupTeam> ShowConfig::team(const QString& group) const {
    return team(group, teams);
}

std::optional<ShowConfig::GroupTeam> ShowConfig::team(const QString& group,
                                                      const QList<GroupTeam>& teams) {
    for (const GroupTeam& t : teams)
        if (sameWithoutCase(t.group, group)) return t;
    return std::nullopt;
}

void ShowConfig::merge(const ShowConfig& templateConfig) {
    QHash<QString, QString> newIds;
    // Looks at the list that the loop below appends to, so an id just given to one template party
    // is also taken for the next.
    const auto taken = [this](const QString& id) {
        for (const Party& p : parties)
            if (p.id == id) return true;
        return false;
    };
    for (const Party& party : templateConfig.parties) {
        QString candidate = party.id;
        // With "stage" and "stage-2" in the setup, a template's "stage" tries "stage-2" and ends
        // as "stage-3".
        for (int suffix = 2; taken(candidate); ++suffix)
            candidate = party.id + u'-' + QString::number(suffix);
        // Stored under the template's own id, because that is what the template's roles refer to.
        newIds.insert(party.id, candidate);
        Party copy = party;
        copy.id = candidate;
        parties.append(std::move(copy));
    }
    // Needs the finished table, so the roles are handled after all parties. An id that names no
    // template party is passed on unchanged.
    const auto mapped = [&newIds](const QStringList& ids) {
        QStringList out;
        for (const QString& id : ids) out.append(newIds.value(id, id));
        return out;
    };
    // A role whose name is taken is skipped whole: the existing role keeps its lists and gains
    // none of the added parties. As `roles` grows in the loop, a template with the same name twice
    // adds only the first.
    for (const Role& role : templateConfig.roles) {
        bool nameTaken = false;
        for (const Role& existing : roles)
            if (sameWithoutCase(existing.name, role.name)) nameTaken = true;
        if (nameTaken) continue;
        Role copy = role;
        copy.listen = mapped(role.listen);
        // An absent `talk` has to stay absent; mapping it to an empty list would turn a role that
        // talks anywhere into one that only listens.
        if (role.talk) copy.talk = mapped(*role.talk);
        roles.append(std::move(copy));
    }
}

}  // namespace talvane

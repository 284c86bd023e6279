/*
 * Edits a ShowConfig in memory and works out what can be shown from it; nothing here saves or
 * sends the result. Functions taking a setup by non-const reference change it in place, while the
 * role functions and withSwitcherAddress take a copy and return the changed one, so a caller that
 * drops the result loses the edit. Group names are compared without case throughout, party and
 * position ids exactly. For a role's groups and talk lists, unset means no restriction and an
 * empty list means nothing is chosen, so the two must never be folded into one.
 */
#include "show/show_edits.hpp"

#include <QHash>
#include <algorithm>

#include "show/show_rules.hpp"

namespace talvane::show_edits {
namespace {

bool sameWithoutCase(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

// Callers test this before dereferencing party.group: a false result guarantees that the group is
// set and not empty.
bool hasNoGroup(const ShowConfig::Party& party) {
    return !party.group || party.group->isEmpty();
}

}  // namespace

// Inner blanks and other white space such as line breaks stay. For a tab, a space, "A b" and a
// space, begin stops at 2 and end at 5, so mid(2, 3) gives "A b". Text of blanks only ends with
// begin equal to end and gives an empty string.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin))) ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

// --- Parties, groups and team links

QStringList groupList(const QList<ShowConfig::Party>& parties) {
    QStringList list = ShowConfig::groups(parties);
    // A party whose group is the empty text has no group either: one section holds both.
    list.removeAll(QString());
    // The empty name must be the last entry, and present whenever a party has no group:
    // partiesByGroup puts such parties in its last section without searching.
    if (std::any_of(parties.begin(), parties.end(), hasNoGroup)) list.append(QString());
    return list;
}

// An empty group name asks for the parties without a group, matching the empty entry groupList may
// return.
QList<ShowConfig::Party> partiesOfGroup(const QList<ShowConfig::Party>& parties,
                                        const QString& group) {
    QList<ShowConfig::Party> shown;
    for (const ShowConfig::Party& party : parties) {
        const bool belongs = group.isEmpty() ? hasNoGroup(party)
                                             : party.group && sameWithoutCase(*party.group, group);
        if (belongs) shown.append(party);
    }
    return shown;
}

std::vector<std::pair<QString, QList<ShowConfig::Party>>> partiesByGroup(
    const QList<ShowConfig::Party>& parties) {
    std::vector<std::pair<QString, QList<ShowConfig::Party>>> sections;
    for (const QString& group : groupList(parties))
        sections.emplace_back(group, QList<ShowConfig::Party>{});
    // Each spelling is matched to its section once; the sections compare as `partiesOfGroup`.
    QHash<QString, std::size_t> sectionOf;
    for (const ShowConfig::Party& party : parties) {
        // This party's own lack of a group made groupList add the empty section, so sections is
        // not empty here.
        if (hasNoGroup(party)) {
            sections.back().second.append(party);  // the empty name comes last
            continue;
        }
        // The key is the exact spelling: "Red" and "red" get an entry each, both holding the index
        // of the same section.
        auto it = sectionOf.constFind(*party.group);
        if (it == sectionOf.cend()) {
            std::size_t i = 0;
            while (i < sections.size() && (sections[i].first.isEmpty() ||
                                           !sameWithoutCase(sections[i].first, *party.group)))
                ++i;
            // Without a match i equals sections.size(). That is stored too, so the search isn't
            // repeated, and the check below then skips the party.
            it = sectionOf.insert(*party.group, i);
        }
        if (*it < sections.size()) sections[*it].second.append(party);
    }
    return sections;
}

void addParty(ShowConfig& setup, const std::optional<QString>& group) {
    const auto idTaken = [&setup](const QString& id) {
        return std::any_of(setup.parties.begin(), setup.parties.end(),
                           [&id](const ShowConfig::Party& p) { return p.id == id; });
    };
    const QString base = ShowConfig::partyId(QStringLiteral("New party"));
    QString id = base;
    // Counts up from 2 until the id is free: with base and base-2 taken, the new party gets
    // base-3. Roles refer to parties by id, so a shared id would tie two parties together.
    for (int suffix = 2; idTaken(id); ++suffix) id = base + u'-' + QString::number(suffix);

    // Gray stands unless the loop finds a colour no party uses yet, so it also serves once all are
    // taken.
    QString colour = PartyColor(PartyColor::gray).rawValue();
    for (const PartyColor& candidate : PartyColor::allCases()) {
        const QString raw = candidate.rawValue();
        const bool used =
            std::any_of(setup.parties.begin(), setup.parties.end(),
                        [&raw](const ShowConfig::Party& p) { return p.color == raw; });
        if (!used) {
            colour = raw;
            break;
        }
    }
    ShowConfig::Party party;
    party.id = id;
    party.name = QStringLiteral("New party");
    party.color = colour;
    party.program = false;
    party.group = group;
    setup.parties.append(party);
}

void deleteParty(ShowConfig& setup, const QString& partyId) {
    setup.parties.removeIf([&partyId](const ShowConfig::Party& p) { return p.id == partyId; });
    for (ShowConfig::Role& role : setup.roles) {
        role.listen.removeAll(partyId);
        // Removing the last talk party leaves an empty list, not an unset one, so the role becomes
        // listen-only instead of gaining the right to talk to any party.
        if (role.talk) role.talk->removeAll(partyId);
    }
}

// Matches by id, so a party whose id was changed doesn't find its old entry. Without a match the
// setup stays as it is.
void replaceParty(ShowConfig& setup, const ShowConfig::Party& party) {
    for (ShowConfig::Party& existing : setup.parties)
        if (existing.id == party.id) {
            existing = party;
            return;
        }
}

// Old links of the group go first, whatever their case, so it ends up with one link at most;
// without a team it ends up with none.
void setTeam(ShowConfig& setup, const std::optional<std::pair<QString, QString>>& team,
             const QString& group) {
    setup.teams.removeIf(
        [&group](const ShowConfig::GroupTeam& link) { return sameWithoutCase(link.group, group); });
    if (team) setup.teams.append(ShowConfig::GroupTeam{group, team->first, team->second});
}

void addRole(ShowConfig& setup) {
    ShowConfig::Role role;
    // A second "New role" would be a show the media server refuses: count up as new parties do.
    role.name = QStringLiteral("New role");
    // The position passed is one past the last role, the index the new role takes when appended.
    for (int n = 2; roleNameRule(setup.roles, setup.roles.size(), role.name); ++n)
        role.name = QStringLiteral("New role %1").arg(n);
    for (const ShowConfig::Party& party : setup.parties) role.listen.append(party.id);
    setup.roles.append(role);
}

// Only these three lists are replaced; other settings, such as atem, keep their values.
void replaceWithTemplate(ShowConfig& setup, const ShowTemplate& showTemplate) {
    setup.parties = showTemplate.config.parties;
    setup.roles = showTemplate.config.roles;
    setup.teams = showTemplate.config.teams;
}

// Returns the names in use that match no role in the next setup, trimmed and each listed once in
// the spelling met first.
QStringList rolesLeftBehind(const ShowConfig& next, const QStringList& rolesInUse) {
    QStringList left;
    for (const QString& inUse : rolesInUse) {
        // The server finds a station's role as the role lookup does.
        const QString role = trimRoleName(inUse);
        if (role.isEmpty()) continue;
        const bool kept = std::any_of(
            next.roles.begin(), next.roles.end(),
            [&role](const ShowConfig::Role& r) { return roleNameMatches(r.name, role); });
        const bool counted = std::any_of(left.begin(), left.end(), [&role](const QString& r) {
            return roleNameMatches(r, role);
        });
        if (!kept && !counted) left.append(role);
    }
    return left;
}

QString typedPartyName(const QString& typed, const QString& settled) {
    const QString name = trimSpacesAndTabs(typed);
    return name.isEmpty() ? settled : name;
}

std::optional<ShowConfig::Party> commitPartyGroup(const ShowConfig::Party& party,
                                                  const QString& typed) {
    const QString trimmed = trimSpacesAndTabs(typed);
    const std::optional<QString> group =
        trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // An empty result means nothing changed. Case counts here, so retyping "red" as "Red" is a
    // change, and so is blank input on a party whose group is the empty text: it becomes unset.
    if (group == party.group) return std::nullopt;
    ShowConfig::Party changed = party;
    changed.group = group;
    return changed;
}

// --- Roles

TypedRoleName typedRoleName(const QList<ShowConfig::Role>& roles, qsizetype position,
                            const QString& typed, const QString& settled) {
    const QString name = trimRoleName(typed);
    // A blank name falls back to the settled one without a message; only a name that breaks a rule
    // returns the refusal with it.
    if (name.isEmpty()) return {settled, std::nullopt};
    if (std::optional<BrokenShowRule> refusal = roleNameRule(roles, position, name))
        return {settled, std::move(refusal)};
    return {name, std::nullopt};
}

QList<ShowConfig::Party> visibleParties(const ShowConfig::Role& role,
                                        const QList<ShowConfig::Party>& parties) {
    if (!role.groups) return parties;
    QList<ShowConfig::Party> shown;
    for (const ShowConfig::Party& party : parties) {
        // Parties without a group are seen by every role, so a role with an empty groups list
        // still sees those.
        const bool seen =
            hasNoGroup(party) ||
            std::any_of(role.groups->begin(), role.groups->end(),
                        [&](const QString& g) { return sameWithoutCase(g, *party.group); });
        if (seen) shown.append(party);
    }
    return shown;
}

ShowConfig::Role seeEveryGroup(ShowConfig::Role role) {
    role.groups.reset();
    return role;
}

ShowConfig::Role seeOnlyTheseGroups(ShowConfig::Role role, const QStringList& groups) {
    // A selection already made is kept. Otherwise the first group is chosen to start with, or none
    // if there are no groups.
    if (!role.groups) role.groups = groups.isEmpty() ? QStringList() : QStringList{groups.front()};
    return role;
}

ShowConfig::Role toggleGroup(ShowConfig::Role role, const QString& group) {
    // An unset list counts as empty here, so the first toggle narrows the role from every group to
    // this one. Toggling it off again leaves an empty list; only seeEveryGroup lifts the
    // restriction.
    QStringList list = role.groups.value_or(QStringList());
    const auto found = std::find_if(
        list.begin(), list.end(), [&group](const QString& g) { return sameWithoutCase(g, group); });
    if (found != list.end())
        list.erase(found);
    else
        list.append(group);
    role.groups = list;
    return role;
}

ShowConfig::Role choosePosition(ShowConfig::Role role, const QString& positionId, bool on) {
    // Removing first keeps the id from appearing twice; choosing a position already on moves it to
    // the end.
    role.positions.removeAll(positionId);
    if (on) role.positions.append(positionId);
    return role;
}

ShowConfig::Role toggleListen(ShowConfig::Role role, const QString& partyId) {
    if (role.listen.contains(partyId))
        role.listen.removeAll(partyId);
    else
        role.listen.append(partyId);
    return role;
}

ShowConfig::Role toggleTalk(ShowConfig::Role role, const QString& partyId) {
    // On a role that may talk to any party, the first toggle leaves it this party alone; taking
    // the last one away makes it listen-only.
    QStringList list = role.talk.value_or(QStringList());
    if (list.contains(partyId))
        list.removeAll(partyId);
    else
        list.append(partyId);
    role.talk = list;
    return role;
}

TalkMode talkMode(const ShowConfig::Role& role) {
    if (!role.talk) return TalkMode::AnyParty;
    return role.talk->isEmpty() ? TalkMode::ListenOnly : TalkMode::OnlyThese;
}

ShowConfig::Role setTalkMode(ShowConfig::Role role, TalkMode mode) {
    switch (mode) {
        case TalkMode::AnyParty:
            role.talk.reset();
            break;
        case TalkMode::ListenOnly:
            role.talk = QStringList();
            break;
        case TalkMode::OnlyThese:
            // Parties chosen earlier are kept; otherwise the role starts with those it listens to.
            // If it listens to none, the list stays empty and talkMode still reports ListenOnly.
            if (!role.talk || role.talk->isEmpty()) role.talk = role.listen;
            break;
    }
    return role;
}

ShowConfig::Role setManages(ShowConfig::Role role, bool manages) {
    role.manages = manages;
    return role;
}

// --- Switcher

ShowConfig withSwitcherAddress(ShowConfig setup, const QString& typed) {
    const QString trimmed = trimSpacesAndTabs(typed);
    // Blank input clears the address to unset, not to an empty text.
    setup.atem = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    return setup;
}

}  // namespace talvane::show_edits

/*
 * Works out what the setup editors and the tally view show, and carries out their edits, as
 * functions of their arguments that keep nothing between calls. Edits that add, delete or replace
 * whole entries change the `ShowConfig` they are given; edits to one party or role take a value
 * and return the changed copy, which still has to be put back into the setup. The `commit…`
 * functions return nothing when the typed text calls for no change. Two conventions run through
 * the code: an absent group and an empty one both mean "no group", and an absent list in a role
 * means "no restriction" while an empty list means "nothing chosen".
 */
#include "setup/setup_rules.hpp"

#include <algorithm>
#include <set>

namespace talvane::setup_view {
namespace {

// Only letter case is ignored; outer spaces still count, so a caller that must overlook them trims
// first, as `rolesLeftBehind` does.
bool sameWithoutCase(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

bool hasNoGroup(const ShowConfig::Party& party) {
    return !party.group || party.group->isEmpty();
}

}  // namespace

// Cuts only spaces and tabs, whereas `QString::trimmed` would also cut line breaks and other white
// space. For " Cam 1 " (7 characters) `begin` stops at 1 and `end` at 6, so 5 characters remain.
// In a blank text `begin` runs up to `end`, and the result is empty.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin))) ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

QColor partyDotColour(const QString& colourText) {
    if (const auto colour = PartyColor::fromRawValue(colourText.toLower())) return colour->color();
    return QColor::fromRgb(133, 127, 115);
}

// Pads to two digits with a zero; a longer number is not cut, so 2 gives "02" and 12 gives "12".
QString sectionNumber(int position) {
    return QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

// --- Parties and roles editor

QStringList groupList(const QList<ShowConfig::Party>& parties) {
    QStringList list = ShowConfig::groups(parties);
    // A party whose group is the empty text has no group either: one section holds both.
    list.removeAll(QString());
    // The empty text stands for "no group" and comes last, after the named groups.
    // `partiesOfGroup` and `groupHeader` read the same empty key, so the three must agree on it.
    if (std::any_of(parties.begin(), parties.end(), hasNoGroup)) list.append(QString());
    return list;
}

// Keeps the setup's order. An empty `group` collects the parties without one; a named group
// matches in any letter case, so "Stage" and "stage" fill the same section.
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

// Appends a party with an unused id and, where one is left, an unused colour. The name is not made
// unique: adding twice gives two parties called "New party" that differ in id.
void addParty(ShowConfig& setup, const std::optional<QString>& group) {
    const auto idTaken = [&setup](const QString& id) {
        return std::any_of(setup.parties.begin(), setup.parties.end(),
                           [&id](const ShowConfig::Party& p) { return p.id == id; });
    };
    const QString base = ShowConfig::partyId(QStringLiteral("New party"));
    QString id = base;
    // Ids must be unique because roles refer to parties by id, and `replaceParty` and
    // `deleteParty` find them by it. The first free one wins: the base itself, then the base with
    // "-2", "-3" and so on.
    for (int suffix = 2; idTaken(id); ++suffix) id = base + u'-' + QString::number(suffix);

    // Gray stays when the loop below finds every candidate colour in use.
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

// Also takes the id out of the roles. `addParty` may hand out a freed id again, and a reference
// left behind would then attach the role to the new party.
void deleteParty(ShowConfig& setup, const QString& partyId) {
    setup.parties.removeIf([&partyId](const ShowConfig::Party& p) { return p.id == partyId; });
    for (ShowConfig::Role& role : setup.roles) {
        role.listen.removeAll(partyId);
        // A talk list emptied here stays an empty list and is not reset: the role becomes
        // listen-only. Resetting it would let the role talk to any party.
        if (role.talk) role.talk->removeAll(partyId);
    }
}

// The id is the key, so an edit must leave it unchanged. The party keeps its place in the list;
// when no party has the id, nothing happens.
void replaceParty(ShowConfig& setup, const ShowConfig::Party& party) {
    for (ShowConfig::Party& existing : setup.parties)
        if (existing.id == party.id) {
            existing = party;
            return;
        }
}

// Drops the group's old link in any letter case before adding the new one, so a group ends up with
// at most one link. Without a `team` the group is just unlinked.
void setTeam(ShowConfig& setup, const std::optional<std::pair<QString, QString>>& team,
             const QString& group) {
    setup.teams.removeIf(
        [&group](const ShowConfig::GroupTeam& link) { return sameWithoutCase(link.group, group); });
    if (team) setup.teams.append(ShowConfig::GroupTeam{group, team->first, team->second});
}

void addRole(ShowConfig& setup) {
    ShowConfig::Role role;
    role.name = QStringLiteral("New role");
    // The new role hears the parties that exist now. The ids are copied, so a party added later is
    // not heard until someone picks it.
    for (const ShowConfig::Party& party : setup.parties) role.listen.append(party.id);
    setup.roles.append(role);
}

// Only these three lists are replaced; the rest of the setup, such as the switcher address, stays.
void replaceWithTemplate(ShowConfig& setup, const ShowTemplate& showTemplate) {
    setup.parties = showTemplate.config.parties;
    setup.roles = showTemplate.config.roles;
    setup.teams = showTemplate.config.teams;
}

std::vector<PositionChoice> positionChoices(const ShowConfig::Role& role,
                                            const QList<ShowConfig::Party>& parties,
                                            const QList<ShowConfig::GroupTeam>& links,
                                            const std::vector<quorvel::Team>& teams) {
    // A role without a group list sees every group, so the links of all groups count.
    const QStringList seen = role.groups ? *role.groups : ShowConfig::groups(parties);
    std::set<QString> teamIds;  // sorted by plain text comparison, each once
    for (const QString& group : seen)
        if (const auto link = ShowConfig::team(group, links)) teamIds.insert(link->teamId);

    std::vector<PositionChoice> choices;
    std::set<QString> listed;
    for (const QString& teamId : teamIds) {
        for (const quorvel::Team& team : teams) {
            // Takes the linked team and its direct sub-teams; a sub-team's own sub-teams don't
            // match.
            if (team.id != teamId && team.parentId != teamId) continue;
            for (const quorvel::Position& position : team.positions) {
                // The same position can turn up twice, for example when a team and its sub-team
                // are both linked to groups: the sub-team matches under its own id and under its
                // parent's. The first find is kept.
                if (!listed.insert(position.id).second) continue;
                choices.push_back({position.id, team.name + QStringLiteral(" · ") + position.name});
            }
        }
    }
    return choices;
}

// `next` is the setup about to be applied. Without a status nobody is known to be connected, so
// the list is empty.
QStringList rolesLeftBehind(const ShowConfig& next, const std::optional<TalvaneStatus>& status) {
    QStringList left;
    if (!status) return left;
    for (const TalvaneStatus::Station& station : status->stations) {
        if (station.feed) continue;
        // The server finds a station's role by its trimmed name, letter case ignored.
        const QString role = station.role.trimmed();
        // A station without a role loses nothing through the change.
        if (role.isEmpty()) continue;
        const bool kept = std::any_of(
            next.roles.begin(), next.roles.end(),
            [&role](const ShowConfig::Role& r) { return sameWithoutCase(r.name.trimmed(), role); });
        // Lists a role once however many stations use it, in the first spelling met: "Camera" and
        // "camera" give one entry. `rolesLeftBehindTitle` relies on this to tell one role from
        // several.
        const bool counted = std::any_of(left.begin(), left.end(), [&role](const QString& r) {
            return sameWithoutCase(r, role);
        });
        if (!kept && !counted) left.append(role);
    }
    return left;
}

// An empty list would get the plural title too, so this is meant for a list with at least one
// role.
QString rolesLeftBehindTitle(const QStringList& roles) {
    return roles.size() == 1
               ? QStringLiteral("Someone on the server uses the role “%1”").arg(roles.front())
               : QStringLiteral("People on the server use roles this setup no longer has");
}

QString rolesLeftBehindMessage(const QStringList& roles) {
    QStringList quoted;
    for (const QString& role : roles) quoted.append(QStringLiteral("“%1”").arg(role));
    return QStringLiteral(
               "Without %1 in the setup they hear everything and can talk anywhere until you move "
               "them "
               "to another role. Save anyway?")
        .arg(quoted.join(QStringLiteral(", ")));
}

QString templateMergeLabel(const ShowTemplate& showTemplate) {
    return showTemplate.name + QStringLiteral(": ") + showTemplate.detail;
}

QString templateReplaceLabel(const ShowTemplate& showTemplate) {
    return QStringLiteral("Replace everything with ") + showTemplate.name;
}

QString replaceConfirmationTitle(const ShowTemplate& showTemplate) {
    return QStringLiteral("Replace your parties and roles with “%1”?").arg(showTemplate.name);
}

QString groupHeader(const QString& group) {
    return group.isEmpty() ? QStringLiteral("No group · everyone sees these") : group;
}

QString addPartyLabel(const QString& group) {
    return group.isEmpty() ? QStringLiteral("Add party") : QStringLiteral("Add party to ") + group;
}

QString partiesCardText(bool linked) {
    return linked ? QStringLiteral(
                        "Group parties by team, and link each group to its Quorvel team: only "
                        "people on "
                        "that team get its parties and see its crew.")
                  : QStringLiteral(
                        "Group parties by team. A role only sees the groups you give it, so "
                        "production "
                        "never sees security's parties.");
}

// --- Party row

std::optional<ShowConfig::Party> commitPartyName(const ShowConfig::Party& party,
                                                 const QString& typed) {
    const QString name = trimSpacesAndTabs(typed);
    if (name.isEmpty() || name == party.name) return std::nullopt;
    ShowConfig::Party changed = party;
    changed.name = name;
    return changed;
}

// A blank field means "no group" and is stored as absent, so a party whose group was the empty
// text is reported as changed. The comparison minds letter case, so "stage" typed over "Stage" is
// a change.
std::optional<ShowConfig::Party> commitPartyGroup(const ShowConfig::Party& party,
                                                  const QString& typed) {
    const QString trimmed = trimSpacesAndTabs(typed);
    const std::optional<QString> group =
        trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    if (group == party.group) return std::nullopt;
    ShowConfig::Party changed = party;
    changed.group = group;
    return changed;
}

// Each top-level team scans the whole list for its children, so the order of `teams` holds on both
// levels. Teams deeper than the second level are not listed.
std::vector<TeamEntry> teamEntries(const std::vector<quorvel::Team>& teams) {
    std::vector<TeamEntry> entries;
    for (const quorvel::Team& top : teams) {
        if (top.parentId) continue;
        // `title` is for the menu and may be indented; `name` stays without the indent, so that it
        // can be stored with a link.
        entries.push_back({top.name, top.id, top.name});
        for (const quorvel::Team& sub : teams)
            if (sub.parentId == top.id)
                entries.push_back({QStringLiteral("    ") + sub.name, sub.id, sub.name});
    }
    return entries;
}

QString teamPickerLabel(const std::optional<ShowConfig::GroupTeam>& linked) {
    return linked ? QStringLiteral("Team: ") + linked->teamName : QStringLiteral("Link to a team");
}

// --- Role editor

std::optional<ShowConfig::Role> commitRoleName(const ShowConfig::Role& role, const QString& typed) {
    const QString name = trimSpacesAndTabs(typed);
    if (name.isEmpty() || name == role.name) return std::nullopt;
    ShowConfig::Role changed = role;
    changed.name = name;
    return changed;
}

// Parties without a group are visible to every role, even one whose group list is empty.
QList<ShowConfig::Party> visibleParties(const ShowConfig::Role& role,
                                        const QList<ShowConfig::Party>& parties) {
    if (!role.groups) return parties;
    QList<ShowConfig::Party> shown;
    for (const ShowConfig::Party& party : parties) {
        const bool seen =
            hasNoGroup(party) ||
            std::any_of(role.groups->begin(), role.groups->end(),
                        [&](const QString& g) { return sameWithoutCase(g, *party.group); });
        if (seen) shown.append(party);
    }
    return shown;
}

// Counts only positions that are among `choices`; an id the role still holds from a team no longer
// linked is left out. Two matches are written out, three give "3 positions".
QString positionsSummary(const ShowConfig::Role& role, const std::vector<PositionChoice>& choices) {
    QStringList labels;
    for (const PositionChoice& choice : choices)
        if (role.positions.contains(choice.id)) labels.append(choice.label);
    if (labels.isEmpty()) return QStringLiteral("No positions");
    if (labels.size() > 2) return QStringLiteral("%1 positions").arg(labels.size());
    return labels.join(QStringLiteral(", "));
}

// Until someone sets the box, the role's name decides: "director" counts, any other name does not.
// After `setManages` the stored value holds, whatever the role is called.
bool managesShown(const ShowConfig::Role& role) {
    return role.manages ? *role.manages : sameWithoutCase(role.name, QStringLiteral("Director"));
}

QString positionsCaption(const ShowConfig::Role& role) {
    return QStringLiteral(
               "People scheduled in these positions join as %1. A position ending in a number "
               "(\"Camera 2\") also picks their tally camera.")
        .arg(role.name);
}

// Clears the list instead of filling it with today's groups, so groups added later are seen too.
ShowConfig::Role seeEveryGroup(ShowConfig::Role role) {
    role.groups.reset();
    return role;
}

ShowConfig::Role seeOnlyTheseGroups(ShowConfig::Role role, const QStringList& groups) {
    // A choice already made is kept. Coming from "every group", the role starts with the first
    // group, or with an empty list when there are none.
    if (!role.groups) role.groups = groups.isEmpty() ? QStringList() : QStringList{groups.front()};
    return role;
}

// On a role that sees every group this starts a list with just `group`. Taking out the last group
// leaves an empty list, not an absent one, so the role does not go back to seeing everything.
ShowConfig::Role toggleGroup(ShowConfig::Role role, const QString& group) {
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
    // Removing first keeps the id from being listed twice when it is switched on again.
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

// Picking a party for a role that may talk to any party narrows it to that one. Taking out the
// last party leaves the empty list, which `talkMode` reads as `ListenOnly`.
ShowConfig::Role toggleTalk(ShowConfig::Role role, const QString& partyId) {
    QStringList list = role.talk.value_or(QStringList());
    if (list.contains(partyId))
        list.removeAll(partyId);
    else
        list.append(partyId);
    role.talk = list;
    return role;
}

// The mode is not stored but read from `talk`: absent is `AnyParty`, empty is `ListenOnly`, filled
// is `OnlyThese`. Code that changes `talk` must keep absent and empty apart.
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
            // A filled list is kept; otherwise the parties the role hears are the starting choice.
            // The other two modes discard the list, so going through them and back does not
            // restore an earlier pick.
            if (!role.talk || role.talk->isEmpty()) role.talk = role.listen;
            break;
    }
    return role;
}

ShowConfig::Role setManages(ShowConfig::Role role, bool manages) {
    role.manages = manages;
    return role;
}

// --- Tally view

TallyLight tallyLight(const TalvaneStatus::TallyInput& input) {
    // Program is tested first, so an input that is in program and preview at once shows as live.
    if (input.program) return TallyLight::Live;
    return input.preview ? TallyLight::Preview : TallyLight::Clear;
}

QString crewOnCamera(const std::optional<TalvaneStatus>& status, std::uint16_t input) {
    if (!status) return {};
    QStringList names;
    // Stations without a camera are skipped; several people on the same camera are all named.
    for (const TalvaneStatus::Station& station : status->crew())
        if (station.camera && *station.camera == input) names.append(station.name);
    return names.join(QStringLiteral(", "));
}

// A blank text removes the address, so the setup holds no address rather than an empty one.
ShowConfig withSwitcherAddress(ShowConfig setup, const QString& typed) {
    const QString trimmed = trimSpacesAndTabs(typed);
    setup.atem = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    return setup;
}

bool switcherSaveEnabled(const QString& typed, const std::optional<QString>& saved) {
    // An absent address compares as empty: a blank field with nothing saved leaves the button off,
    // while blanking a saved address turns it on. Typing only outer spaces or tabs is no change.
    return trimSpacesAndTabs(typed) != saved.value_or(QString());
}

bool showsSwitcherChip(const std::optional<QString>& saved) {
    return saved && !saved->isEmpty();
}

bool switcherConnected(const std::optional<TalvaneStatus>& status) {
    return status && status->tallyConnected;
}

// No status counts as not connected, so the hint to connect also shows before the server has
// reported anything.
QString camerasEmptyText(const std::optional<TalvaneStatus>& status) {
    return switcherConnected(status) ? QStringLiteral("The switcher hasn't reported any inputs.")
                                     : QStringLiteral("Connect an ATEM to see its inputs here.");
}

}  // namespace talvane::setup_view

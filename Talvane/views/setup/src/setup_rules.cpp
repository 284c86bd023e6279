/*
 * Turns the show's setup, the team list and the server's status into the texts, choices and yes/no
 * answers that the setup widgets display. The functions are free and keep no state: each result
 * follows from the arguments alone, so a widget can ask again on every refresh. Some build on one
 * another: the caption for an empty camera list asks the same connection test that is offered to
 * callers. Unset optionals carry meaning throughout and are not interchangeable with empty values,
 * so check which one a function tests before changing it.
 */
#include "setup/setup_rules.hpp"

#include <set>

#include "show/show_edits.hpp"

namespace talvane::setup_view {
namespace {

bool sameWithoutCase(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Lowercases the text first, so "Teal" and "teal" give the same dot. A text that names no known
// colour gets a fixed neutral tone instead of an error.
QColor partyDotColour(const QString& colourText) {
    if (const auto colour = PartyColor::fromRawValue(colourText.toLower())) return colour->color();
    return QColor::fromRgb(133, 127, 115);
}

// Pads with zeros to at least two digits: 3 becomes "03" and 12 stays "12". Two is a minimum
// width, so 100 would keep its three digits.
QString sectionNumber(int position) {
    return QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

// --- Parties and roles editor

std::vector<PositionChoice> positionChoices(const ShowConfig::Role& role,
                                            const QList<ShowConfig::Party>& parties,
                                            const QList<ShowConfig::GroupTeam>& links,
                                            const std::vector<quorvel::Team>& teams) {
    // Unset groups mean the role sees the groups of all parties. A list that is set but empty
    // means it sees none, which leaves no positions to choose from.
    const QStringList seen = role.groups ? *role.groups : ShowConfig::groups(parties);
    std::set<QString> teamIds;  // sorted by plain text comparison, each once
    for (const QString& group : seen)
        if (const auto link = ShowConfig::team(group, links)) teamIds.insert(link->teamId);

    std::vector<PositionChoice> choices;
    std::set<QString> listed;
    // A linked team brings its own positions and those of the teams directly under it. With
    // "t-cams" under "t-media" and both linked, "t-cams" is visited first and then again through
    // its parent.
    for (const QString& teamId : teamIds) {
        for (const quorvel::Team& team : teams) {
            if (team.id != teamId && team.parentId != teamId) continue;
            for (const quorvel::Position& position : team.positions) {
                // Insertion fails for an id already listed, so a position reached by two links
                // appears once, at its first place in the order.
                if (!listed.insert(position.id).second) continue;
                choices.push_back({position.id, team.name + QStringLiteral(" · ") + position.name});
            }
        }
    }
    return choices;
}

// Gives one entry per station that is not a feed, so a role used by two people appears twice.
// Without a status the list is empty.
QStringList rolesInUse(const std::optional<TalvaneStatus>& status) {
    QStringList roles;
    if (!status) return roles;
    for (const TalvaneStatus::Station& station : status->stations)
        if (!station.feed) roles.append(station.role);
    return roles;
}

// Chooses by the number of entries: exactly one names the role, any other number gets the general
// wording.
QString rolesLeftBehindTitle(const QStringList& roles) {
    return roles.size() == 1
               ? QStringLiteral("Someone on the server uses the role “%1”").arg(roles.front())
               : QStringLiteral("People on the server use roles this setup no longer has");
}

// Quotes each name and joins them with commas. The names enter only as arguments, never as the
// pattern, so a "%1" inside a role name is not replaced.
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

// An empty group string stands for the parties that belong to no group, here and in the label for
// adding a party.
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

std::vector<TeamEntry> teamEntries(const std::vector<quorvel::Team>& teams) {
    // Lists each top-level team followed directly by its sub-teams, whatever their order in the
    // input. Only the first text of an entry is indented; the last keeps the plain name, so the
    // spaces do not end up in a stored team name.
    std::vector<TeamEntry> entries;
    for (const quorvel::Team& top : teams) {
        if (top.parentId) continue;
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

QString positionsSummary(const ShowConfig::Role& role, const std::vector<PositionChoice>& choices) {
    // Labels come in the order of the choices, not in the order the role stores its ids. Ids that
    // match no choice are not counted. Two matches are written out, three become "3 positions".
    QStringList labels;
    for (const PositionChoice& choice : choices)
        if (role.positions.contains(choice.id)) labels.append(choice.label);
    if (labels.isEmpty()) return QStringLiteral("No positions");
    if (labels.size() > 2) return QStringLiteral("%1 positions").arg(labels.size());
    return labels.join(QStringLiteral(", "));
}

// An explicit setting wins, so a director with it set to false does not manage. Only when it is
// unset does the name decide, in any letter case.
bool managesShown(const ShowConfig::Role& role) {
    return role.manages ? *role.manages : sameWithoutCase(role.name, QStringLiteral("Director"));
}

QString positionsCaption(const ShowConfig::Role& role) {
    return QStringLiteral(
               "People scheduled in these positions join as %1. A position ending in a number "
               "(\"Camera 2\") also picks their tally camera.")
        .arg(role.name);
}

// --- Tally view

TallyLight tallyLight(const TalvaneStatus::TallyInput& input) {
    // Program is tested before preview, so an input that is on both counts as live.
    if (input.program) return TallyLight::Live;
    return input.preview ? TallyLight::Preview : TallyLight::Clear;
}

// The optional is tested before its number is compared, so a station without a camera is not taken
// for one on input 0. Several people on one camera are joined with commas.
QString crewOnCamera(const std::optional<TalvaneStatus>& status, std::uint16_t input) {
    if (!status) return {};
    QStringList names;
    for (const TalvaneStatus::Station& station : status->crew())
        if (station.camera && *station.camera == input) names.append(station.name);
    return names.join(QStringLiteral(", "));
}

// Compares the trimmed text with the saved address and treats an unset address as empty. Spaces
// around the saved address therefore do not enable saving, while clearing the field does.
bool switcherSaveEnabled(const QString& typed, const std::optional<QString>& saved) {
    return show_edits::trimSpacesAndTabs(typed) != saved.value_or(QString());
}

bool showsSwitcherChip(const std::optional<QString>& saved) {
    return saved && !saved->isEmpty();
}

// Having no status at all counts as not connected.
bool switcherConnected(const std::optional<TalvaneStatus>& status) {
    return status && status->tallyConnected;
}

QString camerasEmptyText(const std::optional<TalvaneStatus>& status) {
    return switcherConnected(status) ? QStringLiteral("The switcher hasn't reported any inputs.")
                                     : QStringLiteral("Connect an ATEM to see its inputs here.");
}

QString morePartiesLabel(qsizetype notShown) {
    return QStringLiteral("Show more parties (%1 not shown)").arg(notShown);
}

QString moreRolesLabel(qsizetype notShown) {
    return QStringLiteral("Show more roles (%1 not shown)").arg(notShown);
}

}  // namespace talvane::setup_view

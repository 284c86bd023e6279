#pragma once

// The show-setup editors' rules, as plain functions of the setup and the organisation's teams, so
// that every edit is tested without widgets. The widgets only show what these return and hand
// what the person did to them.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "cloud/quorvel_records.hpp"
#include "server/talvane_status.hpp"
#include "show/show_config.hpp"
#include "show/show_template.hpp"

namespace talvane::setup_view {

// Spaces and tabs gone from both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

// A stored colour text, lower-cased, as a party colour; sRGB (133, 127, 115) for any other text.
QColor partyDotColour(const QString& colourText);

// "02": a section's position counted from 1.
QString sectionNumber(int position);

// --- Parties and roles editor ---

// The group sections: the setup's groups, then the empty name once when a party has none.
QStringList groupList(const QList<ShowConfig::Party>& parties);
// The parties shown in a group's section, in setup order. Parties without a group (absent or
// empty text) belong to the empty name; a named section takes the parties whose group equals its
// name without regard to case, so every party shows in exactly one section.
QList<ShowConfig::Party> partiesOfGroup(const QList<ShowConfig::Party>& parties,
                                        const QString& group);

void addParty(ShowConfig& setup, const std::optional<QString>& group);
void deleteParty(ShowConfig& setup, const QString& partyId);
void replaceParty(ShowConfig& setup, const ShowConfig::Party& party);
// Removes every link of `group` (case ignored), then links the picked team, if any.
void setTeam(ShowConfig& setup, const std::optional<std::pair<QString, QString>>& team,
             const QString& group);
void addRole(ShowConfig& setup);
// Parties, roles and team links become the template's; the switcher address stays.
void replaceWithTemplate(ShowConfig& setup, const ShowTemplate& showTemplate);

struct PositionChoice {
    QString id;
    QString label;
    bool operator==(const PositionChoice&) const = default;
};

// The positions a role can be tied to: those of the teams linked to the groups it sees, and of
// their direct sub-teams, each position once.
std::vector<PositionChoice> positionChoices(const ShowConfig::Role& role,
                                            const QList<ShowConfig::Party>& parties,
                                            const QList<ShowConfig::GroupTeam>& links,
                                            const std::vector<quorvel::Team>& teams);

// The roles that people on the server use now and that `next` no longer has (a role removed or
// renamed), each once, as the stations name them. Those people would hear everything and talk
// everywhere once `next` applies.
QStringList rolesLeftBehind(const ShowConfig& next, const std::optional<TalvaneStatus>& status);
QString rolesLeftBehindTitle(const QStringList& roles);
QString rolesLeftBehindMessage(const QStringList& roles);

// Texts of the editor.
QString templateMergeLabel(const ShowTemplate& showTemplate);
QString templateReplaceLabel(const ShowTemplate& showTemplate);
QString replaceConfirmationTitle(const ShowTemplate& showTemplate);
QString groupHeader(const QString& group);
QString addPartyLabel(const QString& group);
QString partiesCardText(bool linked);

// --- Party row ---

// The party with the typed name, or nothing when the trimmed text is empty or unchanged.
std::optional<ShowConfig::Party> commitPartyName(const ShowConfig::Party& party,
                                                 const QString& typed);
// The party with the typed group (absent when blank), or nothing when unchanged.
std::optional<ShowConfig::Party> commitPartyGroup(const ShowConfig::Party& party,
                                                  const QString& typed);

// The team picker's entries after "Not linked": top-level teams, each followed by its direct
// sub-teams indented by four spaces.
struct TeamEntry {
    QString title;
    QString id;
    QString name;
    bool operator==(const TeamEntry&) const = default;
};
std::vector<TeamEntry> teamEntries(const std::vector<quorvel::Team>& teams);
QString teamPickerLabel(const std::optional<ShowConfig::GroupTeam>& linked);

// --- Role editor ---

std::optional<ShowConfig::Role> commitRoleName(const ShowConfig::Role& role, const QString& typed);
// The parties offered as chips: those without a group (absent or empty text, as in the group
// sections) and those of the groups the role sees.
QList<ShowConfig::Party> visibleParties(const ShowConfig::Role& role,
                                        const QList<ShowConfig::Party>& parties);
QString positionsSummary(const ShowConfig::Role& role, const std::vector<PositionChoice>& choices);
bool managesShown(const ShowConfig::Role& role);
QString positionsCaption(const ShowConfig::Role& role);

ShowConfig::Role seeEveryGroup(ShowConfig::Role role);
ShowConfig::Role seeOnlyTheseGroups(ShowConfig::Role role, const QStringList& groups);
ShowConfig::Role toggleGroup(ShowConfig::Role role, const QString& group);
ShowConfig::Role choosePosition(ShowConfig::Role role, const QString& positionId, bool on);
ShowConfig::Role toggleListen(ShowConfig::Role role, const QString& partyId);
ShowConfig::Role toggleTalk(ShowConfig::Role role, const QString& partyId);

enum class TalkMode { AnyParty, OnlyThese, ListenOnly };
TalkMode talkMode(const ShowConfig::Role& role);
ShowConfig::Role setTalkMode(ShowConfig::Role role, TalkMode mode);
ShowConfig::Role setManages(ShowConfig::Role role, bool manages);

// --- Tally view ---

enum class TallyLight { Live, Preview, Clear };
TallyLight tallyLight(const TalvaneStatus::TallyInput& input);
// The crew (never program feeds) on the camera, names joined by ", "; empty when nobody.
QString crewOnCamera(const std::optional<TalvaneStatus>& status, std::uint16_t input);
// The setup with the typed switcher address (absent when blank).
ShowConfig withSwitcherAddress(ShowConfig setup, const QString& typed);
bool switcherSaveEnabled(const QString& typed, const std::optional<QString>& saved);
bool showsSwitcherChip(const std::optional<QString>& saved);
bool switcherConnected(const std::optional<TalvaneStatus>& status);
QString camerasEmptyText(const std::optional<TalvaneStatus>& status);

}  // namespace talvane::setup_view

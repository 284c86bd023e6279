#pragma once

// The show-setup editors' texts and choices, as plain functions of the setup, the server's status
// and the organisation's teams, so that they are tested without widgets. The edits themselves are
// the show's own (show/show_edits.hpp).

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "cloud/quorvel_records.hpp"
#include "server/talvane_status.hpp"
#include "show/show_config.hpp"
#include "show/show_template.hpp"

namespace talvane::setup_view {

// A stored colour text, lower-cased, as a party colour; sRGB (133, 127, 115) for any other text.
QColor partyDotColour(const QString& colourText);

// "02": a section's position counted from 1.
QString sectionNumber(int position);

// --- Parties and roles editor ---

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

// The roles the people on the server use now, as their stations name them (feeds have none), for
// `show_edits::rolesLeftBehind`.
QStringList rolesInUse(const std::optional<TalvaneStatus>& status);
QString rolesLeftBehindTitle(const QStringList& roles);
QString rolesLeftBehindMessage(const QStringList& roles);

// Texts of the editor.
QString templateMergeLabel(const ShowTemplate& showTemplate);
QString templateReplaceLabel(const ShowTemplate& showTemplate);
QString replaceConfirmationTitle(const ShowTemplate& showTemplate);
QString groupHeader(const QString& group);
QString addPartyLabel(const QString& group);
QString partiesCardText(bool linked);
// The buttons that add rows for the parties, and roles, not shown yet.
QString morePartiesLabel(qsizetype notShown);
QString moreRolesLabel(qsizetype notShown);

// --- Party row ---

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

QString positionsSummary(const ShowConfig::Role& role, const std::vector<PositionChoice>& choices);
bool managesShown(const ShowConfig::Role& role);
QString positionsCaption(const ShowConfig::Role& role);

// --- Tally view ---

enum class TallyLight { Live, Preview, Clear };
TallyLight tallyLight(const TalvaneStatus::TallyInput& input);
// The crew (never program feeds) on the camera, names joined by ", "; empty when nobody.
QString crewOnCamera(const std::optional<TalvaneStatus>& status, std::uint16_t input);
bool switcherSaveEnabled(const QString& typed, const std::optional<QString>& saved);
bool showsSwitcherChip(const std::optional<QString>& saved);
bool switcherConnected(const std::optional<TalvaneStatus>& status);
QString camerasEmptyText(const std::optional<TalvaneStatus>& status);

}  // namespace talvane::setup_view

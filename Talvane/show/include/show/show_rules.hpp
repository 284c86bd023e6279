#pragma once

// The rules a show setup must keep for the media server to run it: the server refuses a show that
// breaks one (at launch it then runs its built-in show instead), so the application checks the
// same rules before it uses, saves or sends a setup. One function, so that the show file, the
// model's apply and the editors cannot drift apart.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "server/talvane_status.hpp"
#include "show/show_config.hpp"

namespace talvane {

// The largest show file, and configuration request, the media server takes.
inline constexpr qsizetype kLargestShowBytes = qsizetype{1} << 20;

// The first rule a setup breaks, as the sentence a person reads.
struct BrokenShowRule {
    QString text;
    bool operator==(const BrokenShowRule&) const = default;
};

// Every party has an id and no two share one (exact comparison); every role has a name without
// white space at either end (the role lookup could never find it) and no two names differ only
// in ASCII letter case; the show file's form fits `kLargestShowBytes`.
// Nothing when the setup keeps them all.
std::optional<BrokenShowRule> firstBrokenShowRule(const ShowConfig& setup);
// The rules without the size, for checks that run on every keystroke.
std::optional<BrokenShowRule> firstBrokenNamingRule(const ShowConfig& setup);
// A show file of `bytes` bytes, before it is decoded.
std::optional<BrokenShowRule> showFileSizeRule(qsizetype bytes);

// Whether a station or an operator giving the role name `wanted` gets the role named `name`: the
// role lookup's comparison, as the media server and every phone make it (`wanted` trimmed of
// Unicode white space, then ASCII letter case ignored).
bool roleNameMatches(const QString& name, const QString& wanted);
// A typed role name without the white space the role lookup trims.
QString trimRoleName(const QString& typed);

// `setup` with every role name trimmed as `trimRoleName` trims it; nothing when no name needs it.
// Earlier editors trimmed only spaces and tabs, so saved shows may hold such names: trimmed, they
// name the roles the lookup finds, though they must still keep the other rules.
std::optional<ShowConfig> withRoleNamesTrimmed(const ShowConfig& setup);

// Why `typed` (trimmed) cannot name the role at `position`: the role lookup would take it for
// another role's name. Nothing when it can (a blank name is left to the editor, which keeps the
// old one).
std::optional<BrokenShowRule> roleNameRule(const QList<ShowConfig::Role>& roles, qsizetype position,
                                           const QString& typed);

// Whether the parties the media server reports are those of `setup`, in order (id, name, colour
// and program flag; names the status cut short count as equal when they begin the same).
bool serverRunsParties(const ShowConfig& setup, const std::vector<TalvaneStatus::Party>& running);

// Whether the roles the media server reports are those of `setup`, in order, every field alike
// (a name the status cut short counts as equal when it begins the same).
bool serverRunsRoles(const ShowConfig& setup, const std::vector<TalvaneStatus::Role>& running);

// The sentence shown while the media server runs another show than the application's.
QString otherShowRunningText();
// That sentence when the status shows the server running other parties or, when it reports
// them, other roles than `setup`, whatever the cause (a show it refused at launch, a PUT /config
// from another program). Nothing without a status, or while a setup is on its way and the server
// may still report the one before.
std::optional<QString> otherShowNote(const ShowConfig& setup, bool applying,
                                     const std::optional<TalvaneStatus>& status);

}  // namespace talvane

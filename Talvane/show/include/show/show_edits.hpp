#pragma once

// Every edit a person makes to a show setup, as plain functions of the setup, so that each is
// tested without widgets and every editor that offers an edit applies the same rule.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "show/show_config.hpp"
#include "show/show_rules.hpp"
#include "show/show_template.hpp"

namespace talvane::show_edits {

// Spaces and tabs gone from both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

// --- Parties, groups and team links

// The group sections: the setup's groups, then the empty name once when a party has none.
QStringList groupList(const QList<ShowConfig::Party>& parties);
// The parties shown in a group's section, in setup order. Parties without a group (absent or
// empty text) belong to the empty name; a named section takes the parties whose group equals its
// name without regard to case, so every party shows in exactly one section.
QList<ShowConfig::Party> partiesOfGroup(const QList<ShowConfig::Party>& parties,
                                        const QString& group);

// The sections of `groupList` with their parties (as `partiesOfGroup` gives them), in one pass.
std::vector<std::pair<QString, QList<ShowConfig::Party>>> partiesByGroup(
    const QList<ShowConfig::Party>& parties);

// A "New party" with the next free id and the first colour no party has yet.
void addParty(ShowConfig& setup, const std::optional<QString>& group);
// The party goes, and with it every role's reference to it.
void deleteParty(ShowConfig& setup, const QString& partyId);
void replaceParty(ShowConfig& setup, const ShowConfig::Party& party);
// Removes every link of `group` (case ignored), then links the picked team (id, name), if any.
void setTeam(ShowConfig& setup, const std::optional<std::pair<QString, QString>>& team,
             const QString& group);
void addRole(ShowConfig& setup);
// Parties, roles and team links become the template's; the switcher address stays.
void replaceWithTemplate(ShowConfig& setup, const ShowTemplate& showTemplate);

// The roles in use (as the stations name them) that `next` no longer has (a role removed or
// renamed), each once. Those people would hear everything and talk everywhere once `next`
// applies.
QStringList rolesLeftBehind(const ShowConfig& next, const QStringList& rolesInUse);

// The party's name as its field holds `typed`: the text trimmed of spaces and tabs; while that
// is blank, `settled`, the name the party had when the typing began (a blank field is no name,
// and the letters deleted on the way to it are none either).
QString typedPartyName(const QString& typed, const QString& settled);
// The party with the typed group (absent when blank), or nothing when unchanged.
std::optional<ShowConfig::Party> commitPartyGroup(const ShowConfig::Party& party,
                                                  const QString& typed);

// --- Roles

// A role name typed into the field of the role at `position` among `roles`.
struct TypedRoleName {
    // The role's name while the field holds it: the typed text trimmed as the role lookup trims a
    // name; `settled`, the name the role had when the typing began, while that is blank or
    // refused. So the names a person passes on the way to a refused one ("Camer" on the way to
    // "Camera") never stay in the setup.
    QString name;
    // Why the typed name is not taken; nothing for a name taken and for a blank field.
    std::optional<BrokenShowRule> refusal;
    bool operator==(const TypedRoleName&) const = default;
};
TypedRoleName typedRoleName(const QList<ShowConfig::Role>& roles, qsizetype position,
                            const QString& typed, const QString& settled);
// The parties a role can hear or talk to: those without a group (absent or empty text, as in the
// group sections) and those of the groups the role sees.
QList<ShowConfig::Party> visibleParties(const ShowConfig::Role& role,
                                        const QList<ShowConfig::Party>& parties);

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

// --- Switcher

// The setup with the typed switcher address (absent when blank).
ShowConfig withSwitcherAddress(ShowConfig setup, const QString& typed);

}  // namespace talvane::show_edits

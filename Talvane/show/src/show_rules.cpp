/*
 * Checks a show setup against the media server's rules and compares a setup with what the server
 * reports it is running. The checks stop at the first broken rule and return a ready sentence, or
 * nothing when the setup passes; naming is judged before size. Role names are matched as UTF-8 by
 * the shared text functions, so a name being typed and a whole setup are held to the same idea of
 * equal names. A caller that wants to forgive spaces at the ends of role names has to trim before
 * it checks. No state is kept between calls.
 */
#include "show/show_rules.hpp"

#include <QHash>
#include <QSet>

#include "text/text.hpp"

namespace talvane {

namespace {

// The media server folds only ASCII letters when it compares role names. For names that
// `soundRoleName` keeps, equal folded forms are exactly names the role lookup takes for each other.
QString asciiLower(const QString& text) {
    // Letters outside A to Z keep their case, so "É" and "é" stay two different names here.
    QString folded = text;
    for (QChar& c : folded)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() - u'A' + u'a');
    return folded;
}

QString quoted(const QString& text) { return u'\u201C' + text + u'\u201D'; }

// Whether the role lookup finds a role by its own name: not when white space at either end, which
// the lookup trims from the name it is given, keeps it from matching.
bool soundRoleName(const QByteArray& utf8) {
    // The view borrows the bytes of `utf8`, so it must not outlive this call.
    const std::string_view name(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return text::role_name_matches(name, name);
}

BrokenShowRule sameRoleNames(const QString& first, const QString& second) {
    if (first == second) return {QStringLiteral("Two roles are named %1.").arg(quoted(first))};
    return {QStringLiteral("Two roles are named %1 and %2: role names must differ in more than "
                           "letter case.")
                .arg(quoted(first), quoted(second))};
}

// A text as the status document carries it: cut short past its longest text.
bool sameStatusText(const QString& shown, const QString& reported) {
    // A prefix counts as the same text when the report is long enough to have been cut, which is
    // within one unit of the limit. A shorter prefix is a different text, so a renamed party is
    // still noticed.
    if (shown == reported) return true;
    return reported.size() >= kLongestStatusText - 1 && shown.startsWith(reported);
}

}  // namespace

// Parties are checked before roles, each in list order, so a setup with several faults reports the
// earliest. Positions in the sentences count from 1.
std::optional<BrokenShowRule> firstBrokenNamingRule(const ShowConfig& setup) {
    QSet<QString> ids;
    ids.reserve(setup.parties.size());
    for (qsizetype i = 0; i < setup.parties.size(); ++i) {
        const QString& id = setup.parties[i].id;
        if (id.isEmpty()) return BrokenShowRule{QStringLiteral("Party %1 has no id.").arg(i + 1)};
        if (ids.contains(id))
            return BrokenShowRule{QStringLiteral("Two parties have the id %1.").arg(quoted(id))};
        ids.insert(id);
    }
    QHash<QString, QString> names;  // folded name -> the name first met
    names.reserve(setup.roles.size());
    for (qsizetype i = 0; i < setup.roles.size(); ++i) {
        const QString& name = setup.roles[i].name;
        if (name.isEmpty()) return BrokenShowRule{QStringLiteral("Role %1 has no name.").arg(i + 1)};
        // This has to come before the folded lookup below: equal folded forms stand for equal
        // names only once the name is known to be sound.
        if (!soundRoleName(name.toUtf8()))
            return BrokenShowRule{
                QStringLiteral("The role name %1 begins or ends with a space.").arg(quoted(name))};
        const QString folded = asciiLower(name);
        // "Crew" is stored under "crew"; a later "CREW" folds to the same key, and the sentence
        // shows both names as they were written.
        if (auto it = names.constFind(folded); it != names.cend()) return sameRoleNames(*it, name);
        names.insert(folded, name);
    }
    return std::nullopt;
}

// The limit itself is allowed; one byte more is refused.
std::optional<BrokenShowRule> showFileSizeRule(qsizetype bytes) {
    if (bytes <= kLargestShowBytes) return std::nullopt;
    return BrokenShowRule{
        QStringLiteral("The setup is larger than the media server takes (1 MiB).")};
}

std::optional<BrokenShowRule> firstBrokenShowRule(const ShowConfig& setup) {
    // Naming goes first, which also spares encoding the whole setup when a name is already wrong.
    if (auto broken = firstBrokenNamingRule(setup)) return broken;
    // The show file's indented form is the larger of the two the server reads.
    return showFileSizeRule(setup.encodeIndented().size());
}

bool roleNameMatches(const QString& name, const QString& wanted) {
    // The byte arrays are kept in locals because the views passed below point into them.
    const QByteArray a = name.toUtf8();
    const QByteArray b = wanted.toUtf8();
    return text::role_name_matches(
        std::string_view(a.constData(), static_cast<std::size_t>(a.size())),
        std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
}

QString trimRoleName(const QString& typed) {
    const QByteArray utf8 = typed.toUtf8();
    const std::string_view trimmed = text::trim_white_space(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // Trimming can only shorten, so an equal length means nothing was removed, and the typed text
    // is returned without a round trip through UTF-8.
    if (trimmed.size() == static_cast<std::size_t>(utf8.size())) return typed;
    return QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
}

// Returns nothing when no name needed trimming. The setup is copied at the first name that
// changes, and the original is left alone. A trimmed name can turn out empty or equal to another,
// so the result still needs the naming check.
std::optional<ShowConfig> withRoleNamesTrimmed(const ShowConfig& setup) {
    std::optional<ShowConfig> trimmed;
    for (qsizetype i = 0; i < setup.roles.size(); ++i) {
        QString name = trimRoleName(setup.roles[i].name);
        if (name.size() == setup.roles[i].name.size()) continue;
        if (!trimmed) trimmed = setup;
        trimmed->roles[i].name = std::move(name);
    }
    return trimmed;
}

std::optional<BrokenShowRule> roleNameRule(const QList<ShowConfig::Role>& roles, qsizetype position,
                                           const QString& typed) {
    for (qsizetype i = 0; i < roles.size(); ++i) {
        // The role being renamed is skipped, so it may keep its own name or change just its letter
        // case.
        if (i == position || !roleNameMatches(roles[i].name, typed)) continue;
        return BrokenShowRule{QStringLiteral("Another role is named %1: role names must differ in "
                                             "more than letter case.")
                                  .arg(quoted(roles[i].name))};
    }
    return std::nullopt;
}

// Compares by position, so the same parties in another order count as a different show. The size
// test comes first because the loop indexes `setup.parties` by the server's count.
bool serverRunsParties(const ShowConfig& setup, const std::vector<TalvaneStatus::Party>& running) {
    if (static_cast<std::size_t>(setup.parties.size()) != running.size()) return false;
    for (std::size_t i = 0; i < running.size(); ++i) {
        const ShowConfig::Party& shown = setup.parties[static_cast<qsizetype>(i)];
        const TalvaneStatus::Party& reported = running[i];
        if (!sameStatusText(shown.id, reported.id) || !sameStatusText(shown.name, reported.name) ||
            !sameStatusText(shown.color, reported.color) || shown.program != reported.program)
            return false;
    }
    return true;
}

bool serverRunsRoles(const ShowConfig& setup, const std::vector<TalvaneStatus::Role>& running) {
    if (static_cast<std::size_t>(setup.roles.size()) != running.size()) return false;
    for (std::size_t i = 0; i < running.size(); ++i) {
        const ShowConfig::Role& shown = setup.roles[static_cast<qsizetype>(i)];
        const TalvaneStatus::Role& reported = running[i];
        // The name is the one field compared with allowance for a cut; the lists must be equal in
        // full.
        if (!sameStatusText(shown.name, reported.name) || shown.listen != reported.listen ||
            shown.talk != reported.talk || shown.groups != reported.groups ||
            shown.positions != reported.positions || shown.manages != reported.manages)
            return false;
    }
    return true;
}

QString otherShowRunningText() {
    return QStringLiteral("The media server runs a different show than this one.");
}

std::optional<QString> otherShowNote(const ShowConfig& setup, bool applying,
                                     const std::optional<TalvaneStatus>& status) {
    // While an apply is under way the server may still report the previous show, and without a
    // status there is nothing to compare.
    if (applying || !status) return std::nullopt;
    // A status without roles is judged by its parties alone.
    if (serverRunsParties(setup, status->parties) &&
        (!status->roles || serverRunsRoles(setup, *status->roles)))
        return std::nullopt;
    return otherShowRunningText();
}

}  // namespace talvane

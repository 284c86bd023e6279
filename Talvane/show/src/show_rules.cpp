#include "show/show_rules.hpp"

#include <QHash>
#include <QSet>

namespace talvane {

namespace {

// The media server folds only ASCII letters when it compares role names.
QString asciiLower(const QString& text) {
    QString folded = text;
    for (QChar& c : folded)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() - u'A' + u'a');
    return folded;
}

QString quoted(const QString& text) { return u'\u201C' + text + u'\u201D'; }

BrokenShowRule sameRoleNames(const QString& first, const QString& second) {
    if (first == second) return {QStringLiteral("Two roles are named %1.").arg(quoted(first))};
    return {QStringLiteral("Two roles are named %1 and %2: role names must differ in more than "
                           "letter case.")
                .arg(quoted(first), quoted(second))};
}

// A text as the status document carries it: cut short past its longest text.
bool sameStatusText(const QString& shown, const QString& reported) {
    if (shown == reported) return true;
    return reported.size() >= kLongestStatusText - 1 && shown.startsWith(reported);
}

}  // namespace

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
        const QString folded = asciiLower(name);
        if (auto it = names.constFind(folded); it != names.cend()) return sameRoleNames(*it, name);
        names.insert(folded, name);
    }
    return std::nullopt;
}

std::optional<BrokenShowRule> showFileSizeRule(qsizetype bytes) {
    if (bytes <= kLargestShowBytes) return std::nullopt;
    return BrokenShowRule{
        QStringLiteral("The setup is larger than the media server takes (1 MiB).")};
}

std::optional<BrokenShowRule> firstBrokenShowRule(const ShowConfig& setup) {
    if (auto broken = firstBrokenNamingRule(setup)) return broken;
    // The show file's indented form is the larger of the two the server reads.
    return showFileSizeRule(setup.encodeIndented().size());
}

std::optional<BrokenShowRule> roleNameRule(const QList<ShowConfig::Role>& roles, qsizetype position,
                                           const QString& typed) {
    const QString folded = asciiLower(typed);
    for (qsizetype i = 0; i < roles.size(); ++i) {
        if (i == position || asciiLower(roles[i].name) != folded) continue;
        return BrokenShowRule{QStringLiteral("Another role is named %1: role names must differ in "
                                             "more than letter case.")
                                  .arg(quoted(roles[i].name))};
    }
    return std::nullopt;
}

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

QString otherShowRunningText() {
    return QStringLiteral("The media server runs a different show than this one.");
}

std::optional<QString> otherShowNote(const ShowConfig& setup, bool applying,
                                     const std::optional<TalvaneStatus>& status) {
    if (applying || !status || serverRunsParties(setup, status->parties)) return std::nullopt;
    return otherShowRunningText();
}

}  // namespace talvane

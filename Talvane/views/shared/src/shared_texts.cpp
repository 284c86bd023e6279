/*
 * Holds the fixed texts and small calculations shared by the views: section names and their
 * lookup, rounding of delays, and the look of a feed or join request. The lookup runs over the
 * section list and the name function, so a new section must be added to both.
 */
#include "shared/shared_texts.hpp"

#include <cmath>

namespace talvane::shared_view {

// Built once, on the first call; callers share the same list by reference.
const std::vector<TalvaneSection>& allSections() {
    static const std::vector<TalvaneSection> all{TalvaneSection::overview, TalvaneSection::parties,
                                                 TalvaneSection::feeds,    TalvaneSection::tally,
                                                 TalvaneSection::crew,     TalvaneSection::settings};
    return all;
}

QString rawValue(TalvaneSection section) {
    switch (section) {
        case TalvaneSection::overview: return QStringLiteral("overview");
        case TalvaneSection::parties: return QStringLiteral("parties");
        case TalvaneSection::feeds: return QStringLiteral("feeds");
        case TalvaneSection::tally: return QStringLiteral("tally");
        case TalvaneSection::crew: return QStringLiteral("crew");
        case TalvaneSection::settings: return QStringLiteral("settings");
    }
    // Reached only for a value outside the listed sections.
    return {};
}

// The match is exact, case included: "feeds" is found, "Feeds" is not.
std::optional<TalvaneSection> sectionFromRaw(const QString& raw) {
    for (TalvaneSection section : allSections())
        if (rawValue(section) == raw) return section;
    return std::nullopt;
}

// An unknown or outdated name falls back to the overview.
TalvaneSection currentSection(const QString& raw) { return sectionFromRaw(raw).value_or(TalvaneSection::overview); }

// Gives no value for NaN, infinity or a result outside 64 bits. 2.5 becomes 3 and -2.5 becomes -3.
std::optional<std::int64_t> roundedMilliseconds(double ms) {
    if (!std::isfinite(ms)) return std::nullopt;
    const double rounded = std::round(ms);  // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Checked before the cast, which is undefined for values out of range. The lower bound is
    // itself allowed, because -2^63 fits.
    if (rounded >= limit || rounded < -limit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// Half the round trip stands for one way, plus the jitter: 40 and 5 give 25 ms.
double stationDelay(const TalvaneStatus::Report& report) { return report.rttMs * 0.5 + report.jitterMs; }

FeedStateLook feedStateLook(const FeedRunner::State& state) {
    using S = FeedRunner::State;
    if (std::holds_alternative<S::live>(state.value)) return {FeedStateLook::Kind::meter, {}};
    if (std::holds_alternative<S::connecting>(state.value))
        return {FeedStateLook::Kind::word, QStringLiteral("Connecting\u2026")};
    if (const auto* problem = std::get_if<S::problem>(&state.value))
        return {FeedStateLook::Kind::problem, problem->message};
    // States not handled above end up here and read as "Off".
    return {FeedStateLook::Kind::word, QStringLiteral("Off")};
}

QString requestChipText(bool verified) { return verified ? QStringLiteral("Signed in") : QStringLiteral("Guest"); }

QString requestAccountText(bool verified) {
    return verified ? QStringLiteral("Not on a team that uses this Talvane") : QStringLiteral("No Quorvel account");
}


}  // namespace talvane::shared_view

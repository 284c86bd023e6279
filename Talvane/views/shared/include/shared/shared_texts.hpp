#pragma once

// The texts and decisions more than one window shows, as pure functions over model values: the
// main window's sections (the menu-bar window opens them), delays, program feed states and join
// requests.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "feeds/feed_runner.hpp"
#include "server/talvane_status.hpp"

namespace talvane {

// The main window's sections, in sidebar order.
enum class TalvaneSection { overview, parties, feeds, tally, crew, settings };

namespace shared_view {

inline const QString kDash = QStringLiteral("\u2013");

const std::vector<TalvaneSection>& allSections();
QString rawValue(TalvaneSection section);
// Exactly one of the six raw values, case-sensitive; nothing for any other text.
std::optional<TalvaneSection> sectionFromRaw(const QString& raw);
// The section a stored value shows: the overview when it names none.
TalvaneSection currentSection(const QString& raw);

// A delay in whole milliseconds, halves away from zero; nothing when not a finite number that
// fits a 64-bit integer.
std::optional<std::int64_t> roundedMilliseconds(double ms);
// One station's delay: rtt/2 + jitter.
double stationDelay(const TalvaneStatus::Report& report);

// Feed state (menu-bar window, overview, feed editor).
struct FeedStateLook {
    enum class Kind { meter, word, problem };
    Kind kind = Kind::word;
    QString text;
    bool operator==(const FeedStateLook&) const = default;
};
FeedStateLook feedStateLook(const FeedRunner::State& state);

// Join requests.
QString requestChipText(bool verified);
QString requestAccountText(bool verified);

}  // namespace shared_view
}  // namespace talvane

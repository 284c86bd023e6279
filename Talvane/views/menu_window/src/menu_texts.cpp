/*
 * Turns an optional status into counter texts and the crew line, and decides when the live chip
 * shows. A missing status still gives a complete tile, with a zero count or a dash.
 */
#include "menu_window/menu_texts.hpp"

#include "shared/shared_texts.hpp"

namespace talvane::menu_view {

using namespace shared_view;

QString crewNames(const QStringList& names, const QLocale& locale) {
    // The locale formats up to three names; longer lists use fixed English, so five names end in
    // "and 2 more".
    if (names.size() <= 3) return locale.createSeparatedList(names);
    return names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" and ") + QString::number(names.size() - 3) +
           QStringLiteral(" more");
}

StatTileTexts crewTile(const std::optional<TalvaneStatus>& status) {
    return {QString::number(status ? status->crew().size() : 0), std::nullopt, QStringLiteral("crew on")};
}

StatTileTexts feedsTile(const std::optional<TalvaneStatus>& status) {
    const std::size_t count = status ? status->feedStations().size() : 0;
    // Only a count of exactly one takes the singular; zero reads "feeds".
    return {QString::number(count), std::nullopt,
            status && count == 1 ? QStringLiteral("feed") : QStringLiteral("feeds")};
}

StatTileTexts delayTile(const std::optional<TalvaneStatus>& status) {
    const auto mean = status ? status->averageLatency() : std::nullopt;
    const auto rounded = mean ? roundedMilliseconds(*mean) : std::nullopt;
    // Reached without a status, without a mean, or when rounding yields nothing; the dash then
    // carries no unit.
    if (!rounded) return {kDash, std::nullopt, QStringLiteral("avg delay")};
    return {QString::number(*rounded), QStringLiteral("ms"), QStringLiteral("avg delay")};
}

bool showsLiveChip(const ServerController::State& state, const std::optional<TalvaneStatus>& status) {
    // The status test must precede the crew access, which dereferences it.
    return state.isRunning() && status && !status->crew().empty();
}

QString crewLineText(bool running, const QString& talvaneName) {
    // A single space, so the result is not empty even when stopped.
    if (!running) return QStringLiteral(" ");
    return QStringLiteral("No one is on yet. Phones on this Wi-Fi will see ") + QStringLiteral("\u201C") + talvaneName + QStringLiteral("\u201D") +
           QStringLiteral(".");
}

QString updateReadyText(const QString& version) { return QStringLiteral("Update ") + version + QStringLiteral(" is ready"); }

}  // namespace talvane::menu_view

// The menu-bar window's texts and decisions, case by case.

#include <gtest/gtest.h>

#include "menu_window/menu_texts.hpp"
#include "views_testing/status_builders.hpp"

namespace talvane {
namespace {

using namespace menu_view;
using testing::crew;
using testing::feed;
using testing::report;
using testing::statusWith;

// The locales are passed in, so the machine's own settings do not matter. Up to three names are
// joined by the locale's rules; from four on, the first three are followed by a count in English,
// even for a German locale.
TEST(MenuTextTest, CrewNamesInThePinnedLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(crewNames({"Ann"}, english), QStringLiteral("Ann"));
    EXPECT_EQ(crewNames({"Ann", "Bo"}, english), QStringLiteral("Ann and Bo"));
    // Compared with Qt's own list, since the comma before "and" comes from its locale data; the
    // next check pins just the ending.
    EXPECT_EQ(crewNames({"Ann", "Bo", "Cy"}, english), english.createSeparatedList({"Ann", "Bo", "Cy"}));
    EXPECT_TRUE(crewNames({"Ann", "Bo", "Cy"}, english).endsWith(QStringLiteral("and Cy")));
    EXPECT_EQ(crewNames({"Ann", "Bo", "Cy", "Di"}, english), QStringLiteral("Ann, Bo, Cy and 1 more"));
    EXPECT_EQ(crewNames({"Ann", "Bo", "Cy", "Di", "Ed"}, QLocale(QLocale::German)), QStringLiteral("Ann, Bo, Cy and 2 more"));
    EXPECT_EQ(crewNames({"Ann", "Bo"}, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("Ann und Bo"));
}

// Without a status the counts are "0", but the delay is a dash, because no measurement is not a
// delay of zero.
TEST(MenuTextTest, Tiles) {
    EXPECT_EQ(crewTile(std::nullopt), (StatTileTexts{"0", std::nullopt, "crew on"}));
    EXPECT_EQ(feedsTile(std::nullopt), (StatTileTexts{"0", std::nullopt, "feeds"}));
    EXPECT_EQ(delayTile(std::nullopt), (StatTileTexts{"\u2013", std::nullopt, "avg delay"}));
    const std::pair<int, QString> feedCounts[] = {{0, "feeds"}, {1, "feed"}, {2, "feeds"}};
    // Zero takes the plural, so the singular belongs to exactly one feed.
    for (const auto& [count, label] : feedCounts) {
        std::vector<TalvaneStatus::Station> stations;
        for (int i = 0; i < count; ++i) stations.push_back(feed(static_cast<std::uint32_t>(i + 1), "F"));
        EXPECT_EQ(feedsTile(statusWith(stations)), (StatTileTexts{QString::number(count), std::nullopt, label}));
    }
    // Pins the rounding on both sides of the half: 12.5 becomes 13 and 12.49 becomes 12.
    EXPECT_EQ(delayTile(statusWith({crew(1, "A", report(0, 12.5))})), (StatTileTexts{"13", "ms", "avg delay"}));
    EXPECT_EQ(delayTile(statusWith({crew(1, "A", report(0, 12.49))})), (StatTileTexts{"12", "ms", "avg delay"}));
    // The feed is left out, so two stations give a crew of one.
    EXPECT_EQ(crewTile(statusWith({crew(1, "Director"), feed(2, "P")})).value, QStringLiteral("1"));
}

// The chip needs both a running server and at least one crew member; each is taken away in turn.
TEST(MenuTextTest, LiveChipAndCrewLine) {
    const auto running = ServerController::State::running();
    EXPECT_FALSE(showsLiveChip(running, std::nullopt));
    EXPECT_FALSE(showsLiveChip(running, statusWith({feed(1, "P")}))) << "feeds are not crew";
    EXPECT_TRUE(showsLiveChip(running, statusWith({crew(1, "A")})));
    EXPECT_FALSE(showsLiveChip(ServerController::State::starting(), statusWith({crew(1, "A")})));
    // A stopped server gives one space, not an empty string, and the name is not used.
    EXPECT_EQ(crewLineText(false, "Main"), QStringLiteral(" "));
    EXPECT_EQ(crewLineText(true, "Main"),
              QStringLiteral("No one is on yet. Phones on this Wi-Fi will see \u201CMain\u201D."));
    EXPECT_EQ(updateReadyText("2.2"), QStringLiteral("Update 2.2 is ready"));
}

}  // namespace
}  // namespace talvane

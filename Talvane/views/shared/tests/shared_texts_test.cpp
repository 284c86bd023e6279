// The texts and decisions more than one window shows, case by case.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/person_menu.hpp"
#include "shared/shared_texts.hpp"

namespace talvane {
namespace {

using namespace shared_view;

TEST(DelayTest, RoundsHalvesAwayFromZeroAndRefusesWhatIsNoNumber) {
    struct Case {
        double ms;
        std::optional<std::int64_t> shown;
    };
    // The upper limit is tested at 2^63, one more than the largest int64, so it is refused. The
    // lower limit, -2^63, is itself the smallest int64 and is returned. Halves move away from zero
    // on both sides: 12.5 gives 13 and -0.5 gives -1.
    const Case cases[] = {
        {12.5, 13}, {12.49, 12}, {15.5, 16}, {0, 0}, {-0.5, -1}, {79.6, 80},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {1e19, std::nullopt},
        {9223372036854775808.0, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
    };
    // Streaming the input names the failing row.
    for (const Case& c : cases) EXPECT_EQ(roundedMilliseconds(c.ms), c.shown) << c.ms;
}

TEST(FeedStateTest, LookPerState) {
    using S = FeedRunner::State;
    // Only the kind is compared for a live feed; the other states must match in their text too.
    EXPECT_EQ(feedStateLook(S{S::live{}}).kind, FeedStateLook::Kind::meter);
    EXPECT_EQ(feedStateLook(S{S::connecting{}}), (FeedStateLook{FeedStateLook::Kind::word, "Connecting\u2026"}));
    EXPECT_EQ(feedStateLook(S{S::off{}}), (FeedStateLook{FeedStateLook::Kind::word, "Off"}));
    EXPECT_EQ(feedStateLook(S{S::problem{"No audio"}}), (FeedStateLook{FeedStateLook::Kind::problem, "No audio"}));
}

TEST(JoinRequestTextTest, ChipAndAccount) {
    EXPECT_EQ(requestChipText(true), QStringLiteral("Signed in"));
    EXPECT_EQ(requestAccountText(true), QStringLiteral("Not on a team that uses this Talvane"));
    EXPECT_EQ(requestChipText(false), QStringLiteral("Guest"));
    EXPECT_EQ(requestAccountText(false), QStringLiteral("No Quorvel account"));
}

// The role the server finds for the station shows as current, and only that one.
TEST(CurrentRoleEntryTest, TheRoleTheRoleLookupFinds) {
    const QStringList roles{"Camera", QStringLiteral(u"\u00C9quipe")};
    // The spelling in the list is returned, not the one passed in.
    EXPECT_EQ(currentRoleEntry("camera", roles), "Camera");
    // A trailing no-break space does not prevent the match.
    EXPECT_EQ(currentRoleEntry(QStringLiteral(u"Camera\u00A0"), roles), "Camera");
    // Case is not folded for the accented letter, so the list's capitalised entry does not match
    // and the role comes back as it was given.
    EXPECT_EQ(currentRoleEntry(QStringLiteral(u"\u00E9quipe"), roles),
              QStringLiteral(u"\u00E9quipe"));
    // A role that is not in the list is still returned, unchanged.
    EXPECT_EQ(currentRoleEntry("Stage", roles), "Stage");
}

}  // namespace
}  // namespace talvane

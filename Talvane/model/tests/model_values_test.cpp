/*
 * Checks the functions that turn server state, a show's roles and a status document into the
 * texts, choices and counts the model offers. Inputs are built by hand with `role` and `station`,
 * so no server or model runs. Absent values matter throughout: a missing status, an unset
 * `manages` or an unset `local` each has a defined result. `joinRequestNotices` is the one
 * function with a history, which the caller carries by passing the previous `pending` set into the
 * next call.
 */
#include "model/model_values.hpp"

#include <gtest/gtest.h>

#include "server/status_fixtures.hpp"

namespace talvane {
namespace {

using State = ServerController::State;
using testing::joinRequest;
using testing::statusWithRequests;

// Leaving `manages` unset lets the role's name decide, which the default-role cases depend on.
ShowConfig::Role role(const QString& name, std::optional<bool> manages = std::nullopt) {
    ShowConfig::Role r;
    r.name = name;
    r.manages = manages;
    return r;
}

// An unset `local` stands for a document that doesn't say, and is treated like false by the
// functions tested here.
TalvaneStatus::Station station(std::uint32_t id, std::optional<bool> local) {
    TalvaneStatus::Station s;
    s.id = id;
    s.name = QStringLiteral("Station %1").arg(id);
    s.local = local;
    return s;
}

TEST(StatusText, OneLinePerServerState) {
    EXPECT_EQ(statusText(State::stopped(), "Main Campus"), QString("Stopped"));
    EXPECT_EQ(statusText(State::starting(), "Main Campus"), QStringLiteral(u"Starting\u2026"));
    EXPECT_EQ(statusText(State::running(), "Main Campus"),
              QStringLiteral(u"Running \u00B7 Main Campus"));
    // A failure shows its reason alone, without the station name that the running text carries.
    EXPECT_EQ(statusText(State::failed("The media server is missing."), "Main Campus"),
              QString("The media server is missing."));
}

// An explicit `manages` wins over the name; when it is unset, "Director" counts as managing in
// either letter case. So {Lead: true, Stage: false, Cam: unset} gives "Stage", the first that
// doesn't manage, while {director, Camera: true} has no such role and falls back to the first. An
// empty list gives an empty string.
TEST(DefaultRole, FirstRoleThatDoesNotManageElseTheFirst) {
    struct Case {
        const char* what;
        QList<ShowConfig::Role> roles;
        QString expected;
    };
    const Case cases[] = {
        {"director skipped", {role("Director"), role("Producer")}, "Producer"},
        {"all manage: first", {role("director"), role("Camera", true)}, "director"},
        {"director that does not manage", {role("Director", false)}, "Director"},
        {"explicit non-manager", {role("Lead", true), role("Stage", false), role("Cam")}, "Stage"},
        {"no roles", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultRole(c.roles), c.expected) << c.what;
    EXPECT_EQ(roleNames({role("Director"), role("Camera")}), QStringList({"Director", "Camera"}));
    EXPECT_EQ(roleNames({}), QStringList());
}

TEST(CanMove, OnlyListedStationsThatAreNotLocal) {
    TalvaneStatus status;
    status.stations = {station(1, std::nullopt), station(2, true), station(3, false)};
    EXPECT_TRUE(canMove(status, 1));
    EXPECT_FALSE(canMove(status, 2));
    EXPECT_TRUE(canMove(status, 3));
    // Id 4 is not in the list, so a station that has left since can't be moved.
    EXPECT_FALSE(canMove(status, 4));
    EXPECT_FALSE(canMove(std::nullopt, 1));
}

// The chosen role is compared with the show's current roles, so a choice made before a role was
// removed or renamed stops counting.
TEST(CanLetIn, OnlyWithARoleTheShowStillHasNamedExactly) {
    struct Case {
        const char* what;
        QString role;
        QStringList roles;
        bool expected;
    };
    const Case cases[] = {
        {"a role of the show", "Camera", {"Camera", "Audio"}, true},
        {"no role chosen", "", {"Camera"}, false},
        {"a role the show no longer has", "Lighting", {"Camera"}, false},
        {"another letter case", "camera", {"Camera"}, false},
        {"a show without roles", "Camera", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(canLetIn(c.role, c.roles), c.expected) << c.what;
}

TEST(ConnectedCrew, CountsThePeopleOnFromElsewhereOnly) {
    EXPECT_EQ(connectedCrew(std::nullopt), 0);
    TalvaneStatus status;
    EXPECT_EQ(connectedCrew(status), 0);
    TalvaneStatus::Station feed = station(5, true);
    feed.feed = true;
    TalvaneStatus::Station remoteFeed = station(6, std::nullopt);
    remoteFeed.feed = true;
    // The director's own station is local; a feed is never crew, wherever it comes from.
    status.stations = {station(1, std::nullopt), station(2, true), station(3, false), feed, remoteFeed};
    // Stations 1 and 3 count; 2 is local, and 5 and 6 are feeds, 6 being one that isn't marked
    // local.
    EXPECT_EQ(connectedCrew(status), 2);
}

// Request 7 is listed twice but posted once. Posts keep the document's order (7, then 3), whereas
// `pending` is a sorted set (3, 7).
TEST(JoinRequestNotices, PostsNewRequestsInOrderAndWithdrawsVanishedOnes) {
    const auto first = joinRequestNotices(
        statusWithRequests({joinRequest(7, "Ana", true), joinRequest(3, "Ben"), joinRequest(7, "Ana", true)}),
        {});
    ASSERT_EQ(first.post.size(), 2u);
    EXPECT_EQ(first.post[0],
              (JoinRequestNotices::Post{7, "Ana wants to join",
                                        "Signed in, not on a team that uses this Talvane"}));
    EXPECT_EQ(first.post[1],
              (JoinRequestNotices::Post{3, "Ben wants to join", "Guest, no Quorvel account"}));
    EXPECT_TRUE(first.remove.empty());
    EXPECT_EQ(first.pending, (std::set<std::uint64_t>{3, 7}));

    // Still pending: not posted again. Gone: withdrawn.
    const auto second = joinRequestNotices(statusWithRequests({joinRequest(3, "Ben")}), first.pending);
    EXPECT_TRUE(second.post.empty());
    EXPECT_EQ(second.remove, std::vector<std::uint64_t>{7});
    EXPECT_EQ(second.pending, std::set<std::uint64_t>{3});

    // No status, or a document without a request list: everything is withdrawn.
    for (const std::optional<TalvaneStatus>& status :
         {std::optional<TalvaneStatus>{}, std::optional(TalvaneStatus{})}) {
        // Withdrawals come in ascending id order, and the emptied `pending` means a request that
        // returns later counts as new.
        const auto none = joinRequestNotices(status, {3, 7});
        EXPECT_TRUE(none.post.empty());
        EXPECT_EQ(none.remove, (std::vector<std::uint64_t>{3, 7}));
        EXPECT_TRUE(none.pending.empty());
    }
}

}  // namespace
}  // namespace talvane

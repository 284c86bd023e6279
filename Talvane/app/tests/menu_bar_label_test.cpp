// The tray icon's look: which signal it shows and how it reads.

#include "app/menu_bar_label.hpp"

#include <gtest/gtest.h>

#include "server/status_fixtures.hpp"

namespace talvane {
namespace {

using State = ServerController::State;
using testing::joinRequest;
using testing::statusWithRequests;

// Sets just the id, the sender's name and the kind. The kind has to match the list the signal is
// put in: true for calls, false for pings.
intercom_engine::IncomingSignal incoming(std::uint64_t id, const char* from, bool isCall) {
    intercom_engine::IncomingSignal s;
    s.id = id;
    s.fromName = from;
    s.isCall = isCall;
    return s;
}

TEST(MenuBarLabel, CallBeatsPingBeatsRequest) {
    const std::vector calls{incoming(1, "Cam 2", true)};
    const std::vector pings{incoming(2, "Stage", false)};
    const TalvaneStatus asking = statusWithRequests({joinRequest(9, "Dee"), joinRequest(10, "Eve")});
    using Kind = MenuBarSignal::Kind;
    struct Case {
        const char* what;
        std::vector<intercom_engine::IncomingSignal> calls, pings;
        std::optional<TalvaneStatus> status;
        MenuBarSignal expected;
    };
    // An expected {} is a default signal, meaning nothing to show. In the request row both Dee and
    // Eve are asking, and the first in the list is named. A status without a request list, one
    // with an empty list and no status at all must give the same result.
    const Case cases[] = {
        {"call and ping", calls, pings, asking, {Kind::Call, "Cam 2"}},
        {"ping and request", {}, pings, asking, {Kind::Ping, "Stage"}},
        {"first request", {}, {}, asking, {Kind::Request, "Dee"}},
        {"call without status", calls, {}, std::nullopt, {Kind::Call, "Cam 2"}},
        {"no status: no request", {}, {}, std::nullopt, {}},
        {"no request list", {}, {}, TalvaneStatus{}, {}},
        {"empty request list", {}, {}, statusWithRequests({}), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menuSignal(c.calls, c.pings, c.status), c.expected) << c.what;
}

// The first argument says whether the server is well, and it matters only when there is no signal:
// a ping with false still shows the ping, while no signal with false shows the warning.
TEST(MenuBarLabel, IconAndLabelFollowTheSignalAndTheServer) {
    using Kind = MenuBarSignal::Kind;
    EXPECT_EQ(menuBarLook(true, {Kind::Call, "Sam"}),
              (MenuBarLook{MenuBarIcon::Call, "Talvane, call from Sam"}));
    EXPECT_EQ(menuBarLook(false, {Kind::Ping, "Sam"}),
              (MenuBarLook{MenuBarIcon::Ping, "Talvane, Sam needs you"}));
    EXPECT_EQ(menuBarLook(true, {Kind::Request, "Sam"}),
              (MenuBarLook{MenuBarIcon::Request, "Talvane, Sam wants to join"}));
    EXPECT_EQ(menuBarLook(true, {}), (MenuBarLook{MenuBarIcon::Headset, "Talvane"}));
    EXPECT_EQ(menuBarLook(false, {}), (MenuBarLook{MenuBarIcon::Warning, "Talvane"}));

    // A starting server counts as well, so the warning does not appear during a normal launch.
    EXPECT_TRUE(menuBarOk(State::starting()));
    EXPECT_TRUE(menuBarOk(State::running()));
    EXPECT_FALSE(menuBarOk(State::stopped()));
    EXPECT_FALSE(menuBarOk(State::failed("x")));
}

}  // namespace
}  // namespace talvane

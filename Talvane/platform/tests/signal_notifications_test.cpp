/*
 * Checks SignalNotifications between a fake notification center and two recording callbacks.
 * Posting turns a numeric id into an identifier and a userInfo entry, both decimal text. A
 * response brings that entry back, and it is parsed and passed to onAction for signals or
 * onRequest for join requests. The callbacks come on a later turn of the event loop, so tests
 * process events before they look at what was recorded.
 */
#include <gtest/gtest.h>

#include "platform/fake_notification_center.hpp"
#include "platform/qt_wait.hpp"
#include "platform/signal_notifications.hpp"

namespace talvane {
namespace {

using Action = SignalNotifications::Action;

struct Signal {  // the two fields of the engine's IncomingSignal that matter here
    std::uint64_t id;
    bool isCall;
};

class SignalNotificationsTest : public ::testing::Test {
  protected:
    SignalNotificationsTest() {
        notifications.onAction = [this](std::uint64_t id, Action action) {
            actions.emplace_back(id, action);
        };
        notifications.onRequest = [this](std::uint64_t id) { requests.push_back(id); };
    }
    // Responses reach the callbacks on a later turn of the event loop.
    void respond(const NotificationResponse& response) {
        // The sum of both lists, so that a callback of either kind made from within
        // handleResponse() is noticed.
        const std::size_t before = actions.size() + requests.size();
        notifications.handleResponse(response);
        EXPECT_EQ(actions.size() + requests.size(), before) << "called inside the response";
        // A fixed number of turns and not a wait for a result, since several callers expect that
        // no callback comes.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    testing::FakeNotificationCenter center;
    // Built from center, which therefore has to be declared above it. Construction also registers
    // the categories: the first test looks at them without having called anything.
    SignalNotifications notifications{center};
    std::vector<std::pair<std::uint64_t, Action>> actions;
    std::vector<std::uint64_t> requests;
};

TEST_F(SignalNotificationsTest, RegistersTheThreeCategories) {
    const QList<NotificationCategory> expected{
        {"call", {{"answer", "Answer", false, false}, {"decline", "Decline", true, false}}},
        {"ping", {{"callBack", "Call back", false, false}, {"dismiss", "Dismiss", false, false}}},
        {"request", {{"open", "Review", false, true}}},
    };
    EXPECT_EQ(center.categories, expected);
}

TEST_F(SignalNotificationsTest, ACallReplacesThePingWithTheSameId) {
    notifications.postSignal(Signal{42, false}, "Pemry pinged", "Camera");
    ASSERT_EQ(center.delivered.size(), 1);
    // A copy, because the second post replaces this entry and its userInfo is compared afterwards.
    const NotificationRequest ping = center.delivered[0];
    EXPECT_EQ(ping.identifier, "signal-42");
    EXPECT_EQ(ping.category, "ping");
    EXPECT_EQ(ping.title, "Pemry pinged");
    EXPECT_EQ(ping.body, "Camera");
    EXPECT_EQ(ping.userInfo, (QMap<QString, QString>{{"signal", "42"}}));

    // The identifier is made from the id alone, whatever the kind of signal. That is why the call
    // takes the ping's place and the count stays at one.
    notifications.postSignal(Signal{42, true}, "Call from Pemry", "Camera");
    ASSERT_EQ(center.delivered.size(), 1);
    EXPECT_EQ(center.delivered[0].category, "call");
    EXPECT_EQ(center.delivered[0].identifier, "signal-42");
    EXPECT_EQ(center.delivered[0].userInfo, ping.userInfo);
}

TEST_F(SignalNotificationsTest, IdsAreWrittenInPlainDecimal) {
    notifications.postSignal(0, true, "t", "b");
    // The largest 64-bit unsigned value. Written by way of a signed number it would come out as
    // -1. The 0 above shows that zero is an ordinary id and doesn't mean none.
    notifications.postRequest(18446744073709551615ull, "Sam wants to join",
                              "Guest, no Quorvel account");
    EXPECT_EQ(center.delivered[0].identifier, "signal-0");
    EXPECT_EQ(center.delivered[1].identifier, "request-18446744073709551615");
    EXPECT_EQ(center.delivered[1].category, "request");
    EXPECT_EQ(center.delivered[1].userInfo,
              (QMap<QString, QString>{{"request", "18446744073709551615"}}));
}

TEST_F(SignalNotificationsTest, ClearSignalsLeavesJoinRequests) {
    notifications.postSignal(1, true, "a", "");
    notifications.postRequest(7, "b", "");
    notifications.postSignal(2, false, "c", "");
    // Both signals go in a single removal call, in the order they were posted, and the join
    // request between them is left alone.
    notifications.clearSignals();
    EXPECT_EQ(center.deliveredIdentifiers(), QStringList{"request-7"});
    EXPECT_EQ(center.removals, (QList<QStringList>{{"signal-1", "signal-2"}}));

    notifications.clearSignals();  // nothing left to remove: no call at all
    EXPECT_EQ(center.removals.size(), 1);
    // A given list is filtered by the text of its entries: request-7 is of the other kind and
    // signals lacks the hyphen. signal-9 goes through although it was never posted here, so the
    // list isn't compared with what is on show.
    notifications.clearSignals(QStringList{"request-7", "signal-9", "signals"});
    EXPECT_EQ(center.removals.last(), QStringList{"signal-9"});
}

TEST_F(SignalNotificationsTest, ResponsesReachTheirCallbacks) {
    notifications.postSignal(5, true, "Call", "");
    notifications.postSignal(6, false, "Ping", "");
    notifications.postRequest(7, "Join", "");

    center.respond("signal-5", "decline");
    // The default action carries no name of its own and arrives as Action::open. For a join
    // request it does the same as the open button, which is why 7 is expected twice.
    center.respond("signal-5", NotificationCenter::defaultAction);
    center.respond("signal-6", "callBack");
    center.respond("signal-6", "dismiss");
    center.respond("request-7", "open");
    center.respond("request-7", NotificationCenter::defaultAction);
    ASSERT_TRUE(testing::waitUntil([&] { return actions.size() >= 4 && requests.size() >= 2; }));
    const std::vector<std::pair<std::uint64_t, Action>> expected{
        {5, Action::decline}, {5, Action::open}, {6, Action::callBack}, {6, Action::dismiss}};
    EXPECT_EQ(actions, expected);
    EXPECT_EQ(requests, (std::vector<std::uint64_t>{7, 7}));
}

TEST_F(SignalNotificationsTest, UnreadableIdsCallNothing) {
    // Among these are a number one above the largest id, a hexadecimal form and full-width digits,
    // which are digits in Unicode but not accepted here. Each is tried under both keys, as signals
    // and requests must refuse the same texts.
    for (const char* bad : {"abc", "18446744073709551616", "-1", "", "4 2", "0x10", "+", "４２"}) {
        respond({"signal-x", {{"signal", QString::fromUtf8(bad)}}, "answer"});
        respond({"request-x", {{"request", QString::fromUtf8(bad)}}, "open"});
    }
    // With neither key in userInfo there is no id to pass on, so even a known action is dropped.
    respond({"other", {}, "answer"});
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(requests.empty());
}

TEST_F(SignalNotificationsTest, ParsesIdsAsUnsignedDecimal) {
    // One sign and leading zeros are allowed, spaces are not. -0 passes because its value is zero,
    // while -1 has no unsigned value. Too large a number gives no id at all; it neither wraps
    // round to 0 nor stops at the maximum.
    const struct {
        const char* text;
        std::optional<std::uint64_t> id;
    } cases[] = {
        {"42", 42},
        {"+42", 42},
        {"007", 7},
        {"-0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SignalNotifications::parseId(c.text), c.id) << c.text;
}

TEST_F(SignalNotificationsTest, UnknownActionsOpenAndMissingCallbacksDropTheResponse) {
    // An action name that isn't known still leads somewhere: it counts as open, with the id kept.
    respond({"signal-3", {{"signal", "3"}}, "something-else"});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], std::make_pair(std::uint64_t{3}, Action::open));

    // Calling an empty std::function throws, so the response has to be dropped before the call.
    // The next one carries both keys to try both missing callbacks at once.
    notifications.onAction = nullptr;
    notifications.onRequest = nullptr;
    respond({"both", {{"signal", "3"}, {"request", "4"}}, "answer"});
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_TRUE(requests.empty());
}

TEST_F(SignalNotificationsTest, ActionRawValues) {
    const std::pair<Action, const char*> table[] = {{Action::answer, "answer"},
                                                    {Action::decline, "decline"},
                                                    {Action::callBack, "callBack"},
                                                    {Action::dismiss, "dismiss"},
                                                    {Action::open, "open"}};
    // Both directions are checked, since the raw values are the action identifiers in the
    // registered categories and come back in responses. If the two sides differed, a button would
    // fall back to open.
    for (const auto& [action, raw] : table) {
        EXPECT_EQ(SignalNotifications::rawValue(action), raw);
        EXPECT_EQ(SignalNotifications::actionFromRawValue(raw), action);
    }
    // Capitals count: Answer is the button's title, answer its identifier, and only the identifier
    // is recognised.
    EXPECT_FALSE(SignalNotifications::actionFromRawValue("Answer"));
}

}  // namespace
}  // namespace talvane

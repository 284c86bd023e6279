/*
 * Covers the update flow from finding a newer version to relaunching, with a fake updater, alert
 * and HTTP client in place of the real ones. Updates registers as the updater's delegate and uses
 * the count from crewOn to decide whether a find is shown or kept waiting, and whether a relaunch
 * is postponed. The later tests join it to VersionFeedUpdater, which fetches a feed, compares it
 * with the running version and announces the outcome. Scheduled checks and postponed relaunches
 * run on timers, so those tests wait with waitUntil, while feed answers are delivered by hand.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "platform/fake_http_client.hpp"
#include "platform/fake_updater.hpp"
#include "platform/qt_wait.hpp"
#include "platform/updates.hpp"
#include "platform/user_defaults.hpp"
#include "platform/version_feed_updater.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdater;
using FakeAlert = testing::FakeRelaunchAlert;

class UpdatesTest : public ::testing::Test {
  protected:
    FakeUpdater updater;
    FakeAlert alert;
    int crew = 0;
    // The 10 ms timing keeps the wait for a postponed relaunch short. crewOn reads the fixture's
    // counter at each call, so a test can change crew after building the object.
    std::unique_ptr<Updates> make() {
        auto u = std::make_unique<Updates>(updater, alert, AppVersion{"2.1", "57"},
                                           Updates::Timings{10ms});
        u->crewOn = [this] { return crew; };
        return u;
    }
};

TEST_F(UpdatesTest, StartsFromTheUpdatersSettingAndPassesEveryAssignmentOn) {
    updater.automatic = false;
    const auto updates = make();
    EXPECT_EQ(updater.delegate(), updates.get());
    EXPECT_FALSE(updates->automaticChecks());
    // Building the object already writes the setting back once, which accounts for the first false
    // in the list further down.
    EXPECT_EQ(updater.automaticWrites, std::vector<bool>{false});

    QSignalSpy changed(updates.get(), &Updates::automaticChecksChanged);
    updates->setAutomaticChecks(true);
    updates->setAutomaticChecks(true);
    EXPECT_TRUE(updater.automatic);
    // The repeated true reaches the updater again but raises no second signal: three writes, one
    // change.
    EXPECT_EQ(updater.automaticWrites, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(UpdatesTest, ForgetsItsUpdaterWhenGone) {
    make().reset();
    EXPECT_EQ(updater.delegate(), nullptr);
}

TEST_F(UpdatesTest, ABackgroundUpdateWaitsQuietlyWhileCrewAreOn) {
    const auto updates = make();
    EXPECT_EQ(Updates(updater, alert, {}).crewOn(), 0);  // until the model sets it
    // The temporary above made itself the updater's delegate and cleared it when it went, so the
    // object under test has to be put back.
    updater.setDelegate(updates.get());
    QSignalSpy changed(updates.get(), &Updates::waitingVersionChanged);

    EXPECT_TRUE(updates->mayShowScheduledUpdate(true));
    crew = 3;
    EXPECT_FALSE(updates->mayShowScheduledUpdate(false));
    // A first argument of false makes the version wait; true, used further down, clears it.
    // Reporting the same version twice signals a single change.
    updates->willHandleScheduledUpdate(false, {"2.2", "60"});
    EXPECT_EQ(updates->waitingVersion(), "2.2");
    updates->willHandleScheduledUpdate(false, {"2.2", "60"});
    EXPECT_EQ(changed.count(), 1);

    // Each way the updater takes it back clears the waiting version.
    const std::function<void(Updates&)> clears[] = {
        [](Updates& u) {
            u.willHandleScheduledUpdate(true, {"2.2", "60"});
        },
        [](Updates& u) {
            u.didAttendToUpdate({"2.2", "60"});
        },
        [](Updates& u) { u.willFinishUpdateSession(); },
    };
    // Each round puts a version in waiting first, so every clearing call has something to clear.
    // Two of them name 2.2 while 2.3 waits: clearing doesn't depend on the version passed.
    for (const auto& clear : clears) {
        updates->willHandleScheduledUpdate(false, {"2.3", "61"});
        EXPECT_EQ(updates->waitingVersion(), "2.3");
        clear(*updates);
        EXPECT_FALSE(updates->waitingVersion());
    }
    EXPECT_TRUE(updates->supportsGentleScheduledUpdateReminders());
}

TEST_F(UpdatesTest, RelaunchesAtOnceWithNobodyOn) {
    const auto updates = make();
    int relaunches = 0;
    EXPECT_FALSE(updates->shouldPostponeRelaunch({"2.2", "60"}, [&] { ++relaunches; }));
    EXPECT_TRUE(alert.asked.empty());
    EXPECT_EQ(relaunches, 0);  // the updater relaunches itself on "no"
}

TEST_F(UpdatesTest, AsksWithTheCrewCountAndRestartsNowWhenTold) {
    const auto updates = make();
    crew = 1;
    alert.answer = RelaunchAlert::Choice::restartNow;
    // One person on is enough to bring up the question. Choosing to restart now returns false, as
    // with nobody on, and leaves the relaunch to the updater, so the callback is empty here.
    EXPECT_FALSE(updates->shouldPostponeRelaunch({"2.2", "60"}, [] {}));
    ASSERT_EQ(alert.asked.size(), 1u);
    EXPECT_EQ(alert.asked[0].first, "Restart the Talvane now?");
    EXPECT_EQ(alert.asked[0].second,
              "1 person is on the intercom. They'll be cut off for a few seconds while the Talvane "
              "restarts.");
    EXPECT_FALSE(updates->relaunchPostponed());
    EXPECT_EQ(Updates::relaunchInformativeText(5),
              "5 people are on the intercom. They'll be cut off for a few seconds while the "
              "Talvane restarts.");
}

TEST_F(UpdatesTest, WhenEveryoneLeavesRelaunchesOnceOnTheFirstEmptyTick) {
    const auto updates = make();
    crew = 2;
    int relaunches = 0;
    int ticksWithCrew = 0;
    // Replacing the counter with one that also counts its calls lets the test see the timer at
    // work. Once 4 calls have been made with people on, several ticks have passed without a
    // relaunch.
    updates->crewOn = [&] {
        if (crew > 0) ++ticksWithCrew;
        return crew;
    };
    // No answer is set on the alert, so its default leads to postponing. The callback is kept and
    // called later, when a tick finds crew at 0.
    EXPECT_TRUE(updates->shouldPostponeRelaunch({"2.2", "60"}, [&] { ++relaunches; }));
    EXPECT_TRUE(updates->relaunchPostponed());

    ASSERT_TRUE(
        testing::waitUntil([&] { return ticksWithCrew >= 4; }));  // the question, then ticks
    EXPECT_EQ(relaunches, 0);
    crew = 0;
    ASSERT_TRUE(testing::waitUntil([&] { return relaunches >= 1; }));
    EXPECT_FALSE(updates->relaunchPostponed());
    EXPECT_EQ(relaunches, 1);
}

TEST(UpdatesVersionString, WritesMissingPartsAsQuestionMarks) {
    EXPECT_EQ(Updates::versionString({"2.1", "57"}), "2.1 (57)");
    EXPECT_EQ(Updates::versionString({std::nullopt, "57"}), "? (57)");
    EXPECT_EQ(Updates::versionString({"2.1", std::nullopt}), "2.1 (?)");
    EXPECT_EQ(Updates::versionString({}), "? (?)");
}

// Versions are compared number by number, so 2.10 is newer than 2.1 because 10 is greater than 1.
// The build decides between equal versions: 2.1 with build 58 beats 57, but 2.0.9 with build 99
// loses to 2.1. A version that isn't dotted numbers in a JSON string, such as 2.2-beta or a bare
// 2.2, counts as no update.
TEST(VersionFeed, ComparesDottedNumbersThenBuilds) {
    const AppVersion mine{"2.1", "57"};
    const struct {
        const char* feed;
        bool newer;
    } cases[] = {
        {R"({"version":"2.2","build":"60"})", true},
        {R"({"version":"2.10"})", true},
        {R"({"version":"3"})", true},
        {R"({"version":"2.1","build":"58"})", true},
        {R"({"version":"2.1","build":"57"})", false},
        {R"({"version":"2.1"})", false},
        {R"({"version":"2.0.9","build":"99"})", false},
        {R"({"version":"2.2-beta"})", false},
        {R"({"version":2.2})", false},
        {R"({"build":"99"})", false},
        {"not json", false},
        {"[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionFeedUpdater::newerItem(c.feed, mine).has_value(), c.newer) << c.feed;
    EXPECT_EQ(VersionFeedUpdater::newerItem(R"({"version":"2.2","build":"60"})", mine),
              (UpdateItem{"2.2", "60"}));
    // Without a known version of its own the application has nothing to compare with, so even 9 is
    // not offered.
    EXPECT_FALSE(VersionFeedUpdater::newerItem(R"({"version":"9"})", AppVersion{}));
}

class VersionFeedUpdaterTest : public ::testing::Test {
  protected:
    // The 1 ms timing lets a scheduled check start within a test's wait, and the hour is far
    // longer than a test runs. Announcements are collected in order instead of being shown. The
    // updater keeps a callback into the fixture, so it must not outlive it.
    std::unique_ptr<VersionFeedUpdater> make(const QUrl& feed) {
        return std::make_unique<VersionFeedUpdater>(
            http, defaults, feed, AppVersion{"2.1", "57"},
            VersionFeedUpdater::Timings{1ms, 1h, 20s},
            [this](const QString& message, const QString& detail) {
                announced.emplace_back(message, detail);
            });
    }
    testing::FakeHttpClient http;
    UserDefaults defaults;
    FakeAlert alert;
    std::vector<std::pair<QString, QString>> announced;
};

TEST_F(VersionFeedUpdaterTest, WithoutAnAddressItNeverChecks) {
    EXPECT_TRUE(VersionFeedUpdater::builtInFeedAddress().isEmpty());  // the default build
    // An empty address, a local file, an FTP address and an https address without a host all count
    // as no source. Asking for a check then must send nothing and announce nothing.
    for (const QUrl& feed :
         {QUrl(), QUrl("file:///etc/passwd"), QUrl("ftp://example.com/v.json"), QUrl("https://")}) {
        const auto updater = make(feed);
        EXPECT_FALSE(updater->hasUpdateSource());
        EXPECT_FALSE(updater->canCheckForUpdates());
        updater->checkForUpdates();
    }
    EXPECT_TRUE(http.sent.empty());
    EXPECT_TRUE(announced.empty());
}

TEST_F(VersionFeedUpdaterTest, AScheduledFindWaitsWhileCrewAreOnAndShowsWhenAsked) {
    const auto updater = make(QUrl("https://updates.example/talvane.json"));
    EXPECT_TRUE(updater->hasUpdateSource());
    // Declared after the updater so that it is destroyed first: its destructor still has to clear
    // the updater's delegate.
    Updates updates(*updater, alert, AppVersion{"2.1", "57"});
    int crew = 3;
    updates.crewOn = [&] { return crew; };

    ASSERT_TRUE(testing::waitUntil([&] { return !http.pending.empty(); }));
    EXPECT_EQ(http.sent[0].method, "GET");
    EXPECT_EQ(http.sent[0].url, QUrl("https://updates.example/talvane.json"));
    EXPECT_FALSE(updater->canCheckForUpdates());  // one check at a time
    // With three people on, the answer turns into a waiting version, and the session stays open
    // until the update is shown.
    http.answerNext(HttpResponse::answer(200, R"({"version":"2.2","build":"60"})"));
    EXPECT_EQ(updates.waitingVersion(), "2.2");
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(updater->sessionInProgress());

    // The operator asks: the updater shows it, and the quiet notice goes.
    updater->checkForUpdates();
    // Asking fetches the feed again although a find is already waiting. This time the result is
    // announced despite the three people on, and the session ends.
    http.answerNext(HttpResponse::answer(200, R"({"version":"2.2","build":"60"})"));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].first, "Talvane 2.2 is available.");
    EXPECT_FALSE(updates.waitingVersion());
    EXPECT_FALSE(updater->sessionInProgress());
}

TEST_F(VersionFeedUpdaterTest, AScheduledFindIsShownWithNobodyOn) {
    const auto updater = make(QUrl("https://updates.example/talvane.json"));
    // crewOn keeps its default of 0, so the find is announced at once and nothing is left waiting.
    Updates updates(*updater, alert, AppVersion{"2.1", "57"});
    ASSERT_TRUE(testing::waitUntil([&] { return !http.pending.empty(); }));
    http.answerNext(HttpResponse::answer(200, R"({"version":"2.2"})"));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_FALSE(updates.waitingVersion());
}

TEST_F(VersionFeedUpdaterTest, AutomaticChecksFollowTheStoredSetting) {
    // Stored before either object is built, since Updates takes its starting value from the
    // updater.
    defaults.setValue(VersionFeedUpdater::automaticChecksKey, false);
    const auto updater = make(QUrl("https://updates.example/talvane.json"));
    Updates updates(*updater, alert, AppVersion{"2.1", "57"});
    EXPECT_FALSE(updates.automaticChecks());

    // A check the operator asks for still runs, and says what it found.
    updater->checkForUpdates();
    // The same version and build as the running copy, so the answer is reported as up to date. A
    // failed request is announced too, with its reason in brackets.
    http.answerNext(HttpResponse::answer(200, R"({"version":"2.1","build":"57"})"));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].first, "Talvane is up to date.");
    updater->checkForUpdates();
    http.answerNext(HttpResponse::failed(HttpFailure::CannotConnect, "Connection refused"));
    EXPECT_EQ(announced[1].first, "Couldn't check for updates (Connection refused).");

    // Turning the setting on goes through the updater into the stored defaults and sends a check
    // without anyone asking for one.
    updates.setAutomaticChecks(true);
    EXPECT_TRUE(defaults.boolValue(VersionFeedUpdater::automaticChecksKey, false));
    ASSERT_TRUE(testing::waitUntil([&] { return !http.pending.empty(); }));
}

}  // namespace
}  // namespace talvane

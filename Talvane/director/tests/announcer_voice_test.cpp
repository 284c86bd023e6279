// The natural-voice choice against a fake natural voice whose statuses the test scripts.

#include "director/announcer_voice.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "director/voice_fakes.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using intercom_engine::NaturalVoiceStatus;
using talvane::testing::waitUntil;
using testing::FakeNaturalVoice;

const NaturalVoiceStatus unsupported{NaturalVoiceStatus::unsupported{}};
const NaturalVoiceStatus notDownloaded{NaturalVoiceStatus::notDownloaded{}};
const NaturalVoiceStatus ready{NaturalVoiceStatus::ready{}};
// `fraction` is the finished share of the download, from 0 to 1.
NaturalVoiceStatus downloading(float fraction) {
    return NaturalVoiceStatus{NaturalVoiceStatus::downloading{fraction}};
}

// Tests script the statuses and the saved choice first and call make() afterwards, since the
// constructor already reads both and may start a download. The fake uses up one scripted status
// per read and repeats the last.
class AnnouncerVoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        natural->offered = {{"amy", "Amy", "British"}, {"joe", "Joe", "American"}};
    }
    std::unique_ptr<AnnouncerVoice> make() {
        // A 5 ms timing keeps the watch on a download short enough to wait for in a test.
        return std::make_unique<AnnouncerVoice>(
            natural, defaults, AnnouncerVoice::Timings{std::chrono::milliseconds(5)});
    }
    // Reads the stored value directly, to tell a choice that was saved from one only held in
    // memory.
    std::optional<QString> saved() const {
        return defaults.stringValue(AnnouncerVoice::naturalVoiceKey);
    }

    std::shared_ptr<FakeNaturalVoice> natural = std::make_shared<FakeNaturalVoice>();
    UserDefaults defaults;
};

TEST_F(AnnouncerVoiceTest, ReadsWhatTheNaturalVoiceOffers) {
    // Voices are offered here, yet none may be used: the status decides, not the list.
    natural->setStatuses({unsupported});
    auto voice = make();
    EXPECT_EQ(voice->options().size(), 2u);
    EXPECT_EQ(voice->downloadMegabytes(), 99u);
    EXPECT_EQ(voice->status(), unsupported);
    EXPECT_FALSE(voice->naturalVoice());
}

TEST_F(AnnouncerVoiceTest, FirstStartWithoutChoiceStartsNoDownload) {
    // Without a saved choice a missing model is left alone; the download has to be asked for.
    natural->setStatuses({notDownloaded});
    auto voice = make();
    EXPECT_EQ(natural->downloads.load(), 0);
    EXPECT_FALSE(voice->naturalID());
    EXPECT_FALSE(voice->isWatchingDownload());
}

TEST_F(AnnouncerVoiceTest, SavedChoiceWithoutModelDownloadsAgainAndPreloadsWhenReady) {
    defaults.setValue(AnnouncerVoice::naturalVoiceKey, QStringLiteral("joe"));
    // The first read finds no model and starts the download for "joe". Later reads step through
    // 0.1 and 0.5 to ready, which ends the watch.
    natural->setStatuses({notDownloaded, downloading(0.1f), downloading(0.5f), ready});
    auto voice = make();
    EXPECT_EQ(natural->downloads.load(), 1);
    EXPECT_EQ(voice->naturalID(), QStringLiteral("joe"));
    ASSERT_TRUE(waitUntil([&] { return !voice->isWatchingDownload(); }));
    EXPECT_EQ(voice->status(), ready);
    // Waited for separately, as the preload may still be on its way when the watch has ended.
    ASSERT_TRUE(waitUntil([&] { return natural->preloads.load() >= 1; }));
    ASSERT_TRUE(voice->naturalVoice());
    EXPECT_EQ(voice->naturalVoice()->voiceId, "joe");
}

TEST_F(AnnouncerVoiceTest, DownloadFinishingWithoutChoiceChoosesAndSavesTheFirstVoice) {
    natural->setStatuses({notDownloaded});
    auto voice = make();
    // Attached after construction, so it counts just what the download brings about.
    QSignalSpy chosen(voice.get(), &AnnouncerVoice::naturalIDChanged);
    // The script is swaped only now: the constructor had to see a missing model and no choice, and
    // the download then runs from 0.2 to ready.
    natural->setStatuses({downloading(0.2f), ready});
    voice->download();
    EXPECT_EQ(natural->downloads.load(), 1);
    ASSERT_TRUE(waitUntil([&] { return !voice->isWatchingDownload(); }));
    EXPECT_EQ(voice->naturalID(), QStringLiteral("amy"));
    EXPECT_EQ(saved(), QStringLiteral("amy"));
    EXPECT_EQ(chosen.count(), 1);
}

TEST_F(AnnouncerVoiceTest, ReadySavedIdNoLongerOfferedIsReplacedByTheFirst) {
    // "gone" is not among the offered "amy" and "joe", so it cannot speak even though the model is
    // there. The replacement is saved too, or the next start would meet the same stale id.
    defaults.setValue(AnnouncerVoice::naturalVoiceKey, QStringLiteral("gone"));
    natural->setStatuses({ready});
    auto voice = make();
    EXPECT_EQ(voice->naturalID(), QStringLiteral("amy"));
    EXPECT_EQ(saved(), QStringLiteral("amy"));
}

TEST_F(AnnouncerVoiceTest, UnsupportedClearsTheSavedChoice) {
    defaults.setValue(AnnouncerVoice::naturalVoiceKey, QStringLiteral("amy"));
    natural->setStatuses({unsupported});
    auto voice = make();
    EXPECT_FALSE(voice->naturalID());
    // The stored key itself is removed, not just ignored, so a later start finds no choice and has
    // nothing to download for.
    EXPECT_FALSE(defaults.contains(AnnouncerVoice::naturalVoiceKey));
    EXPECT_FALSE(voice->naturalVoice());
    EXPECT_EQ(natural->downloads.load(), 0);
}

TEST_F(AnnouncerVoiceTest, CancelEndsTheWatchAtTheFirstOtherStatus) {
    natural->setStatuses({notDownloaded});
    auto voice = make();
    // Cancelling does not end the watch by itself. The fake still reports two downloading
    // statuses, and the watch must last through them until notDownloaded arrives.
    natural->setStatuses({downloading(0.3f), downloading(0.3f), notDownloaded});
    voice->download();
    voice->cancelDownload();
    EXPECT_EQ(natural->cancels.load(), 1);
    ASSERT_TRUE(waitUntil([&] { return !voice->isWatchingDownload(); }));
    EXPECT_EQ(voice->status(), notDownloaded);
    EXPECT_FALSE(voice->naturalID());
}

TEST_F(AnnouncerVoiceTest, FailedDownloadKeepsTheChoice) {
    defaults.setValue(AnnouncerVoice::naturalVoiceKey, QStringLiteral("amy"));
    const NaturalVoiceStatus failed{NaturalVoiceStatus::failed{"disk full"}};
    // A failure ends the watch like any other status that is not downloading. Unlike unsupported,
    // it leaves the saved choice in place.
    natural->setStatuses({notDownloaded, downloading(0.9f), failed});
    auto voice = make();
    ASSERT_TRUE(waitUntil([&] { return !voice->isWatchingDownload(); }));
    EXPECT_EQ(voice->status(), failed);
    EXPECT_EQ(voice->naturalID(), QStringLiteral("amy"));
}

TEST_F(AnnouncerVoiceTest, RemovingTheDownloadForgetsTheChoiceAndRereadsTheStatus) {
    defaults.setValue(AnnouncerVoice::naturalVoiceKey, QStringLiteral("amy"));
    natural->setStatuses({ready});
    auto voice = make();
    // Set before the removal because the status is read again within that call; the check below
    // does not wait for it. The fake's remove leaves the script as it is here.
    natural->setStatuses({notDownloaded});
    voice->removeDownload();
    EXPECT_EQ(natural->removals.load(), 1);
    EXPECT_FALSE(voice->naturalID());
    EXPECT_FALSE(defaults.contains(AnnouncerVoice::naturalVoiceKey));
    EXPECT_EQ(voice->status(), notDownloaded);
}

TEST_F(AnnouncerVoiceTest, ChangesNotifyOnlyWhenTheValueDiffersButSaveEveryTime) {
    natural->setStatuses({ready});
    auto voice = make();
    // The spies are attached after construction, so whatever the constructor chose or stored is
    // not counted.
    QSignalSpy idChanged(voice.get(), &AnnouncerVoice::naturalIDChanged);
    QSignalSpy statusChanged(voice.get(), &AnnouncerVoice::statusChanged);
    QSignalSpy stored(&defaults, &UserDefaults::changed);
    voice->setNaturalID(QStringLiteral("joe"));
    // The repeated choice is stored again, giving two stores, but listeners hear of only one
    // change.
    voice->setNaturalID(QStringLiteral("joe"));
    EXPECT_EQ(idChanged.count(), 1);
    EXPECT_EQ(stored.count(), 2);
    // The status is ready already, so setting it again must stay silent; the next call brings a
    // real change and the single signal.
    voice->setStatus(ready);
    EXPECT_EQ(statusChanged.count(), 0);
    voice->setStatus(notDownloaded);
    EXPECT_EQ(statusChanged.count(), 1);
    // Each choice while ready loads the model ahead of time.
    ASSERT_TRUE(waitUntil([&] { return natural->preloads.load() >= 2; }));
}

}  // namespace
}  // namespace talvane

// The announcer's queue, generation and deadline, with a synthesizer the test drives and the
// engine's announcement queue faked.

#include "director/announcer.hpp"

#include <gtest/gtest.h>

#include <QThreadPool>

#include "director/voice_fakes.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using intercom_engine::AnnouncementTone;
using intercom_engine::NaturalVoiceStatus;
using talvane::testing::waitUntil;
using testing::FakeAnnouncementOutput;
using testing::FakeNaturalVoice;
using testing::FakeSynthesizer;

// Lets queued main-thread steps run, for checks that something did NOT happen.
void drainEvents() {
    // Runs several passes because handling one event may post another. Each pass returns once
    // nothing is pending, so a result still being worked out on another thread is not waited for.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The announcer is built without a natural voice (the nullptr), so every item goes to the
// synthesizer, where it stays until a test feeds its sink. Tests play the synthesizer's part by
// hand and then watch what reaches `output`.
class AnnouncerTest : public ::testing::Test {
  protected:
    // Renders one buffer of `frames` samples and ends the utterance written at `index`.
    void finishUtterance(std::size_t index, std::size_t frames = 2400) {
        // `at` throws when nothing was written at `index`, which fails the test instead of reading
        // past the end. The reference is to the sink itself, not to its slot, so it stays good if
        // `written` grows.
        auto& sink = *synthesizer->written.at(index).sink;
        std::vector<float> samples(frames, 0.5f);
        sink.speechBuffer(samples.data(), samples.size(), synthesizer->rate);
        // A null buffer with no samples marks the end of the utterance. The default 2400 samples
        // at 24000 Hz make 0.1 s of speech.
        sink.speechBuffer(nullptr, 0, synthesizer->rate);
    }

    std::shared_ptr<FakeSynthesizer> synthesizer = std::make_shared<FakeSynthesizer>();
    FakeAnnouncementOutput output;
    // Declared last, so it is destroyed before the output it writes to.
    std::unique_ptr<Announcer> announcer =
        std::make_unique<Announcer>(output, nullptr, synthesizer);
};

TEST_F(AnnouncerTest, ItemsAreAnnouncedInQueueOrderOneAfterTheOther) {
    // The first item leaves the queue at once and goes to the synthesizer. That is why one
    // utterance is written and one item is still queued after two calls.
    announcer->enqueue(AnnouncementTone::call, "Call from Ana, Stage");
    announcer->enqueue(AnnouncementTone::ping, "Ping from Ben");
    // The second waits in the queue until the first one's samples reached the engine.
    ASSERT_EQ(synthesizer->written.size(), 1u);
    EXPECT_EQ(synthesizer->written[0].utterance.text, "Call from Ana, Stage");
    EXPECT_EQ(announcer->queue().size(), 1u);
    EXPECT_TRUE(announcer->busy());
    // Asking for the next item while one is rendering must change nothing, or two utterances would
    // render side by side and could finish out of order.
    announcer->processNext();
    EXPECT_EQ(synthesizer->written.size(), 1u);

    finishUtterance(0);
    // The result arrives through the event loop, so it has to be waited for. The second utterance
    // is checked without a further wait: it must already be written when the first announcement is
    // seen.
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    EXPECT_EQ(output.announcements[0].tone, AnnouncementTone::call);
    ASSERT_EQ(synthesizer->written.size(), 2u);
    EXPECT_EQ(synthesizer->written[1].utterance.text, "Ping from Ben");

    finishUtterance(1);
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 2; }));
    EXPECT_EQ(output.announcements[1].tone, AnnouncementTone::ping);
    EXPECT_FALSE(announcer->busy());
}

TEST_F(AnnouncerTest, SpeechIsResampledTo48kHzAtTheSlightlyFasterRate) {
    announcer->enqueue(AnnouncementTone::ping, "Test");
    EXPECT_FLOAT_EQ(synthesizer->written[0].utterance.rate, 1.05f);
    // 0.1 s at 24 kHz, in two buffers that share one converter, flushed at the end.
    auto& sink = *synthesizer->written[0].sink;
    // Each half is 1200 samples, 50 ms at 24 kHz. Together they are 2400 samples, which doubles to
    // 4800 at 48 kHz; the tolerance of 8 leaves room for what the converter adds or drops at the
    // ends.
    std::vector<float> half(1200, 0.25f);
    sink.speechBuffer(half.data(), half.size(), 24000);
    sink.speechBuffer(half.data(), half.size(), 24000);
    sink.speechBuffer(nullptr, 0, 24000);
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    EXPECT_NEAR(static_cast<double>(output.announcements[0].speech.size()), 4800, 8);
}

// One item is rendering and one is queued when the stop comes, so both places have to be emptied.
TEST_F(AnnouncerTest, StopDuringRenderingDropsItAndSilencesTheEngine) {
    announcer->enqueue(AnnouncementTone::call, "Call from Ana");
    announcer->enqueue(AnnouncementTone::ping, "Ping from Ben");
    announcer->stop();
    EXPECT_TRUE(announcer->queue().empty());
    EXPECT_FALSE(announcer->busy());
    EXPECT_EQ(announcer->generation(), 1);
    // Both sides must be told: the engine may still be playing earlier speech while the
    // synthesizer renders the next.
    EXPECT_EQ(output.stops, 1);
    EXPECT_EQ(synthesizer->stopped, 1);

    finishUtterance(0);  // whatever the synthesizer still delivers finds a stale generation
    // There is no condition to wait for when nothing should happen, so the events are drained
    // before looking.
    drainEvents();
    EXPECT_TRUE(output.announcements.empty());
}

TEST_F(AnnouncerTest, AfterStopOnlyTheNewItemReachesTheEngine) {
    announcer->enqueue(AnnouncementTone::call, "Old call");
    announcer->stop();
    announcer->enqueue(AnnouncementTone::ping, "New message");
    ASSERT_EQ(synthesizer->written.size(), 2u);
    // The stale utterance ends first and with a different tone. If it were not dropped, it would
    // arrive ahead of the new one and show up as a call.
    finishUtterance(0);
    finishUtterance(1, 480);
    ASSERT_TRUE(waitUntil([&] { return !output.announcements.empty(); }));
    // The wait above ends at the first announcement; draining gives a wrongly kept second one the
    // chance to appear before the count is checked.
    drainEvents();
    ASSERT_EQ(output.announcements.size(), 1u);
    EXPECT_EQ(output.announcements[0].tone, AnnouncementTone::ping);
}

TEST_F(AnnouncerTest, DeadlineAnnouncesWhatWasCollectedAndIgnoresLaterBuffers) {
    // A 30 ms deadline keeps the test short. The sink gets samples but no end marker before the
    // wait, so only the deadline can complete this item.
    announcer = std::make_unique<Announcer>(output, nullptr, synthesizer,
                                            Announcer::Timings{std::chrono::milliseconds(30)});
    announcer->enqueue(AnnouncementTone::call, "A very long text");
    auto& sink = *synthesizer->written[0].sink;
    std::vector<float> samples(2400, 0.5f);
    sink.speechBuffer(samples.data(), samples.size(), 24000);
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    const auto collected = output.announcements[0].speech.size();
    EXPECT_GT(collected, 0u);
    EXPECT_TRUE(sink.isFinished());  // the synthesizer may give the rest up
    // These late samples and the late end marker must neither add a second announcement nor leave
    // the announcer busy.
    sink.speechBuffer(samples.data(), samples.size(), 24000);
    sink.speechBuffer(nullptr, 0, 24000);
    drainEvents();
    ASSERT_EQ(output.announcements.size(), 1u);
    EXPECT_FALSE(announcer->busy());
}

TEST_F(AnnouncerTest, NothingCollectedPlaysTheToneAlone) {
    // Even an empty text goes through the synthesizer. It ends without a sample, and the
    // announcement is still made so that the listener hears the tone.
    announcer->enqueue(AnnouncementTone::ping, "");
    synthesizer->written[0].sink->speechBuffer(nullptr, 0, 24000);
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    EXPECT_TRUE(output.announcements[0].speech.empty());
    EXPECT_EQ(output.announcements[0].tone, AnnouncementTone::ping);
}

TEST_F(AnnouncerTest, ResultOfADestroyedAnnouncerIsDropped) {
    announcer->enqueue(AnnouncementTone::call, "Call from Ana");
    // Holds the sink beyond the announcer's life, as a synthesizer still rendering would. Its
    // buffers then have no announcer to go to and must be dropped without touching the destroyed
    // one.
    auto sink = synthesizer->written[0].sink;
    announcer.reset();
    std::vector<float> samples(480, 0.5f);
    sink->speechBuffer(samples.data(), samples.size(), 24000);
    sink->speechBuffer(nullptr, 0, 24000);
    drainEvents();
    EXPECT_TRUE(output.announcements.empty());
}

class NaturalVoiceAnnouncerTest : public AnnouncerTest {
  protected:
    void SetUp() override {
        // The status, the offered voices and the saved choice are all in place before the voice
        // object is built, because it reads them as it is constructed. The base fixture's
        // announcer is then replaced by one that knows this voice.
        natural->setStatuses({NaturalVoiceStatus{NaturalVoiceStatus::ready{}}});
        natural->offered = {{"amy", "Amy", "British"}};
        defaults.setValue(AnnouncerVoice::naturalVoiceKey, QStringLiteral("amy"));
        voice = std::make_unique<AnnouncerVoice>(natural, defaults);
        announcer = std::make_unique<Announcer>(output, voice.get(), synthesizer);
    }

    std::shared_ptr<FakeNaturalVoice> natural = std::make_shared<FakeNaturalVoice>();
    UserDefaults defaults;
    std::unique_ptr<AnnouncerVoice> voice;
};

TEST_F(NaturalVoiceAnnouncerTest, ChosenNaturalVoiceSpeaks) {
    // The 960 samples come out as 960: natural speech is passed on at its own length, and the
    // synthesizer is never asked.
    natural->speech = std::vector<float>(960, 0.1f);
    announcer->enqueue(AnnouncementTone::call, "Call from Ana");
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    EXPECT_EQ(output.announcements[0].speech.size(), 960u);
    EXPECT_TRUE(synthesizer->written.empty());
}

TEST_F(NaturalVoiceAnnouncerTest, NaturalVoiceWithoutResultFallsBackToTheSystemVoice) {
    // `speech` was left unset, so the natural voice returns nothing. The same item must then be
    // written to the synthesizer, keeping its text and tone.
    announcer->enqueue(AnnouncementTone::call, "Call from Ana");
    ASSERT_TRUE(waitUntil([&] { return !synthesizer->written.empty(); }));
    EXPECT_EQ(synthesizer->written[0].utterance.text, "Call from Ana");
    finishUtterance(0);
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    EXPECT_EQ(output.announcements[0].tone, AnnouncementTone::call);
}

TEST_F(NaturalVoiceAnnouncerTest, StopWhileTheNaturalVoiceRendersDropsItsResult) {
    natural->speech = std::vector<float>(960, 0.1f);
    announcer->enqueue(AnnouncementTone::call, "Call from Ana");
    announcer->stop();
    // The rendering may still run after the stop, so the test waits until the voice was really
    // asked; otherwise it could pass without any result to drop.
    ASSERT_TRUE(waitUntil([&] { return natural->speaks.load() >= 1; }));
    drainEvents();
    // Waits for the worker to finish and then drains once more, so a result it posted is delivered
    // before the check. Without this the list could be empty merely because the result was late.
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();
    EXPECT_TRUE(output.announcements.empty());
}

TEST(SystemVoiceChoice, PrefersTheCurrentLanguageThenQualityThenListOrder) {
    FakeSynthesizer synthesizer;
    const SpeechVoice us{"us", "en-us", 5};
    const SpeechVoice gb{"gb", "en-gb", 1};
    const SpeechVoice gb2{"gb2", "en-gb", 1};
    const SpeechVoice fr{"fr", "fr-fr", 9};
    synthesizer.installed = {fr, us, gb, gb2};
    // The language match outweighs quality: "us" has 5 and "fr" 9, yet a British voice with 1
    // wins. "gb" and "gb2" tie, so the earlier in the list is taken.
    EXPECT_EQ(chooseSystemVoice(synthesizer, "en-GB"), gb);
    EXPECT_EQ(chooseSystemVoice(synthesizer, "en_GB"), gb);
    // With no German voice installed the choice falls to the English ones, where quality decides:
    // 5 for "us" against 1 for "gb". The French voice is passed over despite its 9.
    EXPECT_EQ(chooseSystemVoice(synthesizer, "de-DE"), us);

    synthesizer.installed = {fr};
    // A voice in another language is not used as a last resort. Only when no listed voice fits is
    // the synthesizer's own voice for the language taken, as the last check shows.
    EXPECT_EQ(chooseSystemVoice(synthesizer, "en-GB"), std::nullopt);
    synthesizer.byLanguage = SpeechVoice{"default-us", "en-us", 0};
    EXPECT_EQ(chooseSystemVoice(synthesizer, "en-GB"), synthesizer.byLanguage);
}

TEST_F(AnnouncerTest, SystemVoiceIsChosenOnceAndUsedForEveryItem) {
    synthesizer->installed = {SpeechVoice{"gb", "en-gb", 1}};
    synthesizer->renderAtOnce = 240;
    announcer->enqueue(AnnouncementTone::ping, "One");
    // The installed list changes between the items. A second lookup could only find "us", so "gb"
    // on the second utterance proves the first choice was kept.
    synthesizer->installed = {SpeechVoice{"us", "en-us", 1}};
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    announcer->enqueue(AnnouncementTone::ping, "Two");
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 2; }));
    EXPECT_EQ(synthesizer->written[0].utterance.voice, synthesizer->written[1].utterance.voice);
    EXPECT_EQ(synthesizer->written[1].utterance.voice->identifier, "gb");
}

}  // namespace
}  // namespace talvane

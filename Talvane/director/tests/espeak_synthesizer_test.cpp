// The system voice for real: espeak-ng speaking crew texts, including hostile ones, through the
// announcer into a fake engine.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "director/announcer.hpp"
#include "director/speech_synthesizer.hpp"
#include "director/voice_fakes.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using intercom_engine::AnnouncementTone;
using talvane::testing::waitUntil;
using testing::FakeAnnouncementOutput;

TEST(EspeakSynthesizer, OffersEnglishVoicesAndChoosesOne) {
    auto synthesizer = espeakSynthesizer();
    const auto voice = chooseSystemVoice(*synthesizer, "en-GB");
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->language.rfind("en", 0), 0u);
}

TEST(EspeakSynthesizer, SpeaksACallAt48kHz) {
    FakeAnnouncementOutput output;
    Announcer announcer(output, nullptr, espeakSynthesizer());
    announcer.enqueue(AnnouncementTone::call, "Call from Ana, Stage crew");
    ASSERT_TRUE(waitUntil([&] { return output.announcements.size() >= 1; }));
    const auto& speech = output.announcements[0].speech;
    // A short sentence: well over half a second, well under the deadline.
    EXPECT_GT(speech.size(), 48000u / 2);
    EXPECT_LT(speech.size(), 48000u * 4);
    float peak = 0;
    for (float s : speech) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.0f);
}

TEST(EspeakSynthesizer, HostileTextIsSpokenOrCutWithoutBlockingTheNextItem) {
    FakeAnnouncementOutput output;
    Announcer announcer(output, nullptr, espeakSynthesizer());
    std::string controls = "Stage\x01\x07\x1b[31m crew\x7f <speak>[[h@'loU]]</speak>";
    QString huge;
    for (int i = 0; i < 1000; ++i) huge += QStringLiteral("Ana calls. ");  // 11,000 characters
    announcer.enqueue(AnnouncementTone::ping, QString::fromStdString(controls));
    announcer.enqueue(AnnouncementTone::ping, huge);
    announcer.enqueue(AnnouncementTone::call, QStringLiteral("Call from Ben"));
    ASSERT_TRUE(
        waitUntil([&] { return output.announcements.size() >= 3; }, std::chrono::seconds(60)));
    EXPECT_FALSE(output.announcements[0].speech.empty());
    EXPECT_FALSE(output.announcements[1].speech.empty());
    EXPECT_FALSE(output.announcements[2].speech.empty());
    EXPECT_EQ(output.announcements[2].tone, AnnouncementTone::call);
}

TEST(EspeakSynthesizer, StopAbandonsTheRenderingInFlight) {
    FakeAnnouncementOutput output;
    Announcer announcer(output, nullptr, espeakSynthesizer());
    QString huge;
    for (int i = 0; i < 1000; ++i) huge += QStringLiteral("Ana calls. ");
    announcer.enqueue(AnnouncementTone::ping, huge);
    announcer.stop();
    announcer.enqueue(AnnouncementTone::call, QStringLiteral("Call from Ben"));
    ASSERT_TRUE(waitUntil([&] { return !output.announcements.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(output.announcements[0].tone, AnnouncementTone::call);
}

// espeak-ng looks for its data where ESPEAK_DATA_PATH says first: a folder without it, or with
// garbage in its place, is how a damaged installation looks. The announcement must still come,
// with the tone alone, and the process must live on (each run in a fresh process: espeak-ng's
// state is global).
[[noreturn]] void announceWithSpeechDataIn(const QString& folder) {
    qputenv("ESPEAK_DATA_PATH", folder.toUtf8());
    FakeAnnouncementOutput output;
    Announcer announcer(output, nullptr, espeakSynthesizer());
    announcer.enqueue(AnnouncementTone::call, QStringLiteral("Call from Ana"));
    if (!waitUntil([&] { return output.announcements.size() >= 1; })) std::_Exit(2);
    const bool toneAlone = output.announcements[0].speech.empty() &&
                           output.announcements[0].tone == AnnouncementTone::call;
    std::_Exit(toneAlone ? 0 : 3);
}

TEST(EspeakSynthesizerDeathTest, MissingOrBrokenSpeechDataLeavesTheToneAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir missing;
    QTemporaryDir broken;
    ASSERT_TRUE(missing.isValid() && broken.isValid());
    for (const char* name : {"phontab", "phonindex", "phondata", "intonations"}) {
        QFile file(broken.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(300, '\x5a'));
    }
    EXPECT_EXIT(announceWithSpeechDataIn(missing.path()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(announceWithSpeechDataIn(broken.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvane

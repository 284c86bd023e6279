// The main window's texts and decisions, case by case.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main_window/main_texts.hpp"
#include "views_testing/status_builders.hpp"

namespace talvane {
namespace {

using namespace main_view;
using namespace shared_view;

using testing::crew;
using testing::feed;
using testing::report;
using testing::statusWith;

// Section names are stored as raw strings, so each one has to survive a round trip through
// sectionFromRaw and rawValue. The list order matters too: the number is the position plus one
// after a literal zero, so "overview" gives "01" and "settings" gives "06".
TEST(TalvaneSectionTest, RawValuesAreExactAndNumbersFollowTheOrder) {
    const QStringList raws{"overview", "parties", "feeds", "tally", "crew", "settings"};
    for (int i = 0; i < 6; ++i) {
        const auto section = sectionFromRaw(raws[i]);
        // A fatal check, because the next two lines dereference the optional.
        ASSERT_TRUE(section) << raws[i].toStdString();
        EXPECT_EQ(rawValue(*section), raws[i]);
        EXPECT_EQ(sectionNumber(*section), QStringLiteral("0%1").arg(i + 1));
    }
    EXPECT_EQ(sectionTitle(TalvaneSection::parties), QStringLiteral("Parties & roles"));
    // Matching is exact: other capitals, a leading space and an empty string are all refused.
    // sectionFromRaw reports that as no value, while currentSection turns the same input into the
    // overview, so a caller that needs to tell "unknown" from "overview" has to use the first.
    for (const char* other : {"Crew", "CREW", " crew", "", "director"}) {
        EXPECT_FALSE(sectionFromRaw(QString::fromUtf8(other))) << other;
        EXPECT_EQ(currentSection(QString::fromUtf8(other)), TalvaneSection::overview) << other;
    }
}

TEST(TalvaneWindowTextTest, FooterLineFallsBackPartByPart) {
    // With no status at all the version becomes a dash and the address part says "not running".
    EXPECT_EQ(footerLine(std::nullopt), QStringLiteral("TALVANE \u2013 \u00B7 not running"));
    TalvaneStatus s = statusWith({});
    // A status without addresses is a different case from no status: the version is known, so just
    // the address part falls back, to "no network".
    EXPECT_EQ(footerLine(s), QStringLiteral("TALVANE 1.4.2 \u00B7 no network")) << "the server runs";
    // Of several addresses the footer takes the first; the list order decides which one shows.
    s.addresses = {QStringLiteral("192.168.1.20:7700"), QStringLiteral("10.0.0.5:7700")};
    EXPECT_EQ(footerLine(s), QStringLiteral("TALVANE 1.4.2 \u00B7 192.168.1.20:7700"));
    // Both parts are capped on their own, so a long version can't push out the address. The
    // version keeps 23 characters plus an ellipsis, 24 in all, and the address 47 plus an
    // ellipsis, 48 in all.
    s.version = QString(1000, QChar('9'));
    s.addresses = {QString(1000, QChar('a'))};
    EXPECT_EQ(footerLine(s), QStringLiteral("TALVANE ") + QString(23, QChar('9')) +
                                 QStringLiteral("\u2026 \u00B7 ") + QString(47, QChar('a')) +
                                 QStringLiteral("\u2026"));
}

TEST(CrewTableTextTest, RowTexts) {
    // The delay is half the report's first figure plus its second: 33 / 2 + 12.5 = 29, which is
    // what the delay check below expects. The null route stands for a report that names no
    // headset.
    TalvaneStatus::Station s = crew(1, QStringLiteral("Ana"), report(33, 12.5, QString()));
    EXPECT_EQ(crewNameText(s), QStringLiteral("Ana"));
    s.remote = false;
    EXPECT_EQ(crewNameText(s), QStringLiteral("Ana"));
    // Both tags are set together to fix their order, guest before remote, and the separator
    // between them.
    s.guest = true;
    s.remote = true;
    EXPECT_EQ(crewNameText(s), QStringLiteral("Ana \u00B7 guest \u00B7 remote"));

    EXPECT_EQ(delayText(s), QStringLiteral("29 ms"));
    EXPECT_EQ(headsetText(s), QStringLiteral("\u2013")) << "an empty route";
    // 31 / 2 + 0 = 15.5 shows as 16, so the sum is rounded to the nearest whole number and not cut
    // off.
    s.report = report(31, 0, QStringLiteral("Bluetooth"));
    EXPECT_EQ(delayText(s), QStringLiteral("16 ms"));
    EXPECT_EQ(headsetText(s), QStringLiteral("Bluetooth"));
    // The two columns part ways here. The headset text gives way to "Connecting" even though the
    // report still names Bluetooth, while the delay keeps its last figure.
    s.audioConnected = false;
    EXPECT_EQ(delayText(s), QStringLiteral("16 ms")) << "the figure shows while connecting";
    EXPECT_EQ(headsetText(s), QStringLiteral("Connecting"));
    // Zero is a measured value and shows as "0 ms"; the dash is kept for figures that are absent
    // or unusable.
    s.report = report(0, 0);
    EXPECT_EQ(delayText(s), QStringLiteral("0 ms"));
    // Neither of the next two reports can be turned into a whole number: NaN has no value, and
    // 1e300, though finite, lies far beyond any integer type. Both have to end as a dash before a
    // conversion is tried.
    s.report = report(std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_EQ(delayText(s), QStringLiteral("\u2013"));
    s.report = report(1e300, 1e300);
    EXPECT_EQ(delayText(s), QStringLiteral("\u2013"));
    // Audio is set back to connected along with this, so the headset dash below comes from the
    // missing report; left unconnected, the row would say "Connecting" instead.
    s.report.reset();
    s.audioConnected = true;
    EXPECT_EQ(delayText(s), QStringLiteral("\u2013"));
    EXPECT_EQ(headsetText(s), QStringLiteral("\u2013"));
}

TEST(CrewTableTextTest, PartiesDropProgramsAndKeepUnknownIds) {
    // The last field marks a program. Only "pgm" has it set, and that is the party the texts below
    // leave out.
    const std::vector<TalvaneStatus::Party> parties{{"prod", "Production", "blue", false},
                                                    {"pgm", "Program", "red", true},
                                                    {"cams", "Cameras", "orange", false}};
    struct Case {
        QStringList listening;
        QString shown;
    };
    // The names follow the station's listening order and not the order of the parties list. A list
    // that is empty, or empty once programs are dropped, gives a dash. An id with no matching
    // party is shown as it stands, and markup in it is neither escaped nor removed here.
    const Case cases[] = {
        {{"prod", "cams"}, "Production, Cameras"},
        {{"cams", "prod"}, "Cameras, Production"},
        {{"pgm"}, "\u2013"},
        {{}, "\u2013"},
        {{"pgm", "ghost"}, "ghost"},
        {{"<b>x</b>"}, "<b>x</b>"},
    };
    for (const Case& c : cases) {
        TalvaneStatus::Station s = crew(1, "A");
        s.listening = c.listening;
        EXPECT_EQ(partiesText(s, parties), c.shown) << c.listening.join(',').toStdString();
    }
}

TEST(OverviewTextTest, SummaryAndHeadline) {
    // The first argument wins: while the server isn't running the count of 3 plays no part in the
    // sentence.
    EXPECT_EQ(overviewSummary(false, 3), QStringLiteral("Starting the media server\u2026"));
    EXPECT_EQ(overviewSummary(true, 0),
              QStringLiteral("Nobody is on yet. Phones on this Wi-Fi find this computer on their own."));
    // One person has wording of its own, so the count can't simply be put into the plural
    // sentence.
    EXPECT_EQ(overviewSummary(true, 1),
              QStringLiteral("1 person is talking through this computer. Phones on this Wi-Fi find it on their own."));
    EXPECT_EQ(overviewSummary(true, 3),
              QStringLiteral("3 crew are talking through this computer. Phones on this Wi-Fi find it on their own."));
}

// One state at a time: whatever the supervisor last decoded, the headline, the summary, the banner
// and the Server tile all tell the same state, and only a running server's figures show.
TEST(OverviewTextTest, HeadlineSummaryBannerAndServerTileTellOneState) {
    using State = ServerController::State;
    // This document is used twice below, once with a running server and once with a failed one. In
    // the second case its one person and seven seconds of uptime must not reach the page.
    TalvaneStatus s = statusWith({crew(1, "A")});
    s.uptimeSecs = 7;
    const QString dash = QStringLiteral("\u2013");
    const QString starting = QStringLiteral("Starting the media server\u2026");
    const QString down = QStringLiteral("Phones can't reach this computer until the media server is back.");
    struct Case {
        const char* name;
        State state;
        std::optional<TalvaneStatus> status;
        OverviewServer shown;
    };
    // Stopped reads the same as starting, and a failure's message goes word for word into the
    // banner. A running server without a document still counts as running: the tile is good, with
    // a dash for the uptime and the sentence for nobody on. The closing flag is true in just the
    // two running cases.
    const std::vector<Case> cases{
        {"running", State::running(), s,
         {"ready.", "1 person is talking through this computer. Phones on this Wi-Fi find it on their own.",
          std::nullopt, {"Server", "Running", "Up 7 s", true}, true}},
        {"running, no document yet", State::running(), std::nullopt,
         {"ready.", "Nobody is on yet. Phones on this Wi-Fi find this computer on their own.", std::nullopt,
          {"Server", "Running", dash, true}, true}},
        {"starting", State::starting(), std::nullopt,
         {"starting.", starting, std::nullopt, {"Server", "Starting", dash, false}, false}},
        {"stopped on the way to a start", State::stopped(), std::nullopt,
         {"starting.", starting, std::nullopt, {"Server", "Starting", dash, false}, false}},
        {"not answering, last document kept", State::failed("The media server isn't answering."), s,
         {"down.", down, QString("The media server isn't answering."), {"Server", "Down", dash, false}, false}},
        {"ended, restarting", State::failed("Server stopped (exit 1). Restarting\u2026"), std::nullopt,
         {"down.", down, QString("Server stopped (exit 1). Restarting\u2026"), {"Server", "Down", dash, false},
          false}},
    };
    for (const Case& c : cases) EXPECT_EQ(overviewServer(c.state, c.status), c.shown) << c.name;

    // The same status is reused with new uptimes: 3900 s is 3600 + 300, so "1 h 5 m", and 720 s is
    // exactly 12 minutes with no seconds shown.
    for (auto [uptime, note] : std::vector<std::pair<std::uint64_t, QString>>{
             {3900, "Up 1 h 5 m"}, {45, "Up 45 s"}, {720, "Up 12 m"}}) {
        s.uptimeSecs = uptime;
        EXPECT_EQ(overviewServer(State::running(), s).tile, (OverviewStat{"Server", "Running", note, true}));
    }
}

TEST(OverviewTextTest, Tiles) {
    TalvaneStatus s = statusWith({});

    // Without a status the tiles differ in their last flag: no crew and no delay figure still
    // count as fine, but no live feed does not.
    EXPECT_EQ(crewStat(std::nullopt), (OverviewStat{"Crew", "0 on", "\u2013", true}));
    EXPECT_EQ(feedsStat(std::nullopt), (OverviewStat{"Feeds", "0 live", "None yet", false}));
    EXPECT_EQ(delayStat(std::nullopt), (OverviewStat{"Delay", "\u2013", "Network and buffer", true}));

    // Crew and feeds arrive in one station list, and each tile has to pick out its own kind. The
    // delay is the mean over the crew's reports: 100 / 2 + 10 = 60 and 40 / 2 + 0 = 20, so 40 ms.
    s = statusWith({crew(1, "A", report(100, 10)), crew(2, "B", report(40, 0)), feed(3, "Program"), feed(4, "Band")});
    EXPECT_EQ(delayStat(s), (OverviewStat{"Delay", "40 ms", "Network and buffer", true}));
    EXPECT_EQ(feedsStat(s), (OverviewStat{"Feeds", "2 live", "Program, Band", true}));
    EXPECT_EQ(crewStat(s).value, QStringLiteral("2 on"));

    // The limit is tested on the unrounded figure. 79.6 shows as 80 ms and still counts as good,
    // while 80 itself shows the same text and does not. Comparing after rounding would make the
    // two cases alike.
    s = statusWith({crew(1, "A", report(0, 79.6))});
    EXPECT_EQ(delayStat(s), (OverviewStat{"Delay", "80 ms", "Network and buffer", true}));
    s = statusWith({crew(1, "A", report(0, 80))});
    EXPECT_EQ(delayStat(s), (OverviewStat{"Delay", "80 ms", "Network and buffer", false}));
    s = statusWith({crew(1, "A"), crew(2, "B")});
    EXPECT_EQ(delayStat(s), (OverviewStat{"Delay", "\u2013", "Network and buffer", true}));
    // An infinite figure can't enter the mean, so with no other report the tile falls back to a
    // dash.
    s = statusWith({crew(1, "A", report(std::numeric_limits<double>::infinity(), 0))});
    EXPECT_EQ(delayStat(s).value, QStringLiteral("\u2013"));
}

TEST(OverviewTextTest, HeadsetNote) {
    struct Case {
        std::vector<std::optional<QString>> routes;  // none: no report
        QString note;
    };
    // A note needs at least one named route: missing reports and empty routes both lead to a dash,
    // not to "None on wired headsets". When some but not all are wired, the note counts the
    // exceptions.
    const Case cases[] = {
        {{"Wired", "Wired"}, "All on wired headsets"},
        {{"Bluetooth", "Speaker"}, "None on wired headsets"},
        {{"Wired", "wired", ""}, "All on wired headsets but 1"},
        {{std::nullopt, std::nullopt}, "\u2013"},
        {{"", ""}, "\u2013"},
    };
    for (const Case& c : cases) {
        std::vector<TalvaneStatus::Station> stations;
        std::uint32_t id = 0;
        // Both branches advance the id, so every station gets its own whether or not it has a
        // report.
        for (const auto& route : c.routes)
            stations.push_back(route ? crew(++id, "X", report(1, 1, *route)) : crew(++id, "X"));
        EXPECT_EQ(headsetNote(statusWith(stations)), c.note) << c.note.toStdString();
    }
    EXPECT_EQ(headsetNote(std::nullopt), QStringLiteral("\u2013"));
}

TEST(FeedEditorTextTest, CaptionsItemsAndChanges) {
    FeedConfig config;
    config.name = QStringLiteral("Program");
    config.deviceUID = QStringLiteral("usb");
    config.deviceName = QStringLiteral("ATEM");
    config.rightChannel = 1;
    EXPECT_EQ(feedCaption(config), QStringLiteral("Stereo in \u00B7 mono out \u00B7 64 kbps"));
    // A channel of -1 stands for no right channel. It clears the optional, and the caption turns
    // from stereo to mono.
    config = withRightChannel(config, -1);
    EXPECT_FALSE(config.rightChannel);
    EXPECT_EQ(feedCaption(config), QStringLiteral("Mono \u00B7 64 kbps"));

    // Neither input has the uid "usb" that the config names, so the config is in the not-connected
    // state: no current input is found, its stored device name labels the item, and two channels
    // are offered for lack of a real count.
    const std::vector<AudioInput> inputs{{1, "mono", "Mic", 1, 48000}, {2, "dante", "Dante", 8, 48000}};
    EXPECT_EQ(inputItemText(inputs[1]), QStringLiteral("Dante \u00B7 8 ch"));
    EXPECT_EQ(notConnectedItemText(config), QStringLiteral("ATEM (not connected)"));
    EXPECT_FALSE(currentInput(config, inputs));
    EXPECT_EQ(offeredChannels(config, inputs), 2);

    // Channel 5 doesn't exist on the one-channel input chosen next. Changing the input therefore
    // sets the channels afresh: left 0 with no right for "mono", and right 1 for "dante", although
    // the config was mono before.
    config.leftChannel = 5;
    const auto mono = withInput(config, "mono", inputs);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->deviceName, QStringLiteral("Mic"));
    EXPECT_EQ(mono->leftChannel, 0);
    EXPECT_FALSE(mono->rightChannel);
    const auto eight = withInput(config, "dante", inputs);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->rightChannel, 1);
    EXPECT_EQ(offeredChannels(*eight, inputs), 8);
    EXPECT_FALSE(withInput(config, "usb", inputs)) << "the not-connected item applies nothing";

    // A name is applied untrimmed, but one made of blanks leaves the old name in place.
    EXPECT_EQ(withName(config, "  Band  ").name, QStringLiteral("  Band  "));
    EXPECT_EQ(withName(config, " \t ").name, config.name);
    EXPECT_EQ(withName(config, "").name, config.name);
}

TEST(SettingsTextTest, SaveButtonAddressesAndLog) {
    struct Case {
        QString typed;
        bool enabled;
    };
    // The comparison is untrimmed, so " Main " counts as a change from "Main". Spaces and tabs
    // alone are treated as blank and keep the button off, yet a lone line break is not.
    const Case cases[] = {{"Main", false}, {" Main ", true}, {"Chapel", true}, {"", false}, {" \t ", false}, {"\n", true}};
    for (const Case& c : cases) EXPECT_EQ(saveAndRestartEnabled(c.typed, "Main"), c.enabled) << c.typed.toStdString();

    EXPECT_EQ(addressesText(std::nullopt), QStringLiteral("\u2013"));
    TalvaneStatus s = statusWith({});
    EXPECT_EQ(addressesText(s), QStringLiteral("\u2013"));
    s.addresses = {"a:1", "b:2"};
    EXPECT_EQ(addressesText(s), QStringLiteral("a:1, b:2"));

    EXPECT_EQ(logExcerpt({"1", "2", "3"}), QStringLiteral("1\n2\n3"));
    // The excerpt keeps the newest 200 lines: of 500, the first one shown is 500 - 200 + 1 = 301.
    QStringList log;
    for (int i = 1; i <= 500; ++i) log << QString::number(i);
    const QStringList shown = logExcerpt(log).split('\n');
    EXPECT_EQ(shown.size(), 200);
    EXPECT_EQ(shown.front(), QStringLiteral("301"));
    EXPECT_EQ(shown.back(), QStringLiteral("500"));
}

TEST(AnnouncerVoiceTextTest, Texts) {
    EXPECT_EQ(downloadButtonText(1234), QStringLiteral("Download (1234 MB)"));
    // An empty reason leaves the sentence as it is, with its colon and closing space.
    EXPECT_EQ(downloadFailedText(QString()), QStringLiteral("The download didn't finish: "));
    EXPECT_EQ(voiceHint(true), QStringLiteral("Names it doesn't know are said in the built-in voice."));
    EXPECT_TRUE(voiceHint(false).startsWith(QStringLiteral("Turn on the director panel to hear it.")));
    EXPECT_EQ(voiceOptionText({"af", "Heart", "American"}), QStringLiteral("Heart (American)"));
}

TEST(QuorvelCardTextTest, DeviceCodeTakesOnlyDigitsZeroToNine) {
    struct Case {
        QString code;
        bool submits;
    };
    // Letters, spaces and dashes are dropped before counting, and exactly ten digits must remain.
    // Other numerals are not dropped the same way: the last case holds ten plain digits and a
    // superscript two and is still refused, so filtering down to 0 to 9 and counting would let it
    // through.
    const Case cases[] = {
        {"1234567890", true},
        {"123 456 7890", true},
        {"123-456-7890", true},
        {"123456789", false},
        {"12345678901", false},
        {"abc1234567890", true},
        // Full-width, Arabic-Indic and superscript numerals are numbers, but not a code.
        {QString::fromUtf8("\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\uFF19\uFF10"), false},
        {QString::fromUtf8("123456789\u0660"), false},
        {QString::fromUtf8("1234567890\u00B2"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(canSubmitCode(c.code), c.submits) << c.code.toStdString();
    EXPECT_EQ(codeDigits("12-34 ab5"), QStringLiteral("12345"));
}

TEST(QuorvelCardTextTest, HeadingAndRelayLine) {
    EXPECT_EQ(linkedHeading(""), QStringLiteral("Set up for your church."));
    EXPECT_EQ(linkedHeading("Grace"), QStringLiteral("Set up for Grace."));

    EXPECT_EQ(relayLine(std::nullopt), (RelayLine{"Remote: waiting for Quorvel", RelayLine::Tone::secondary}));
    TalvaneStatus s = statusWith({});
    EXPECT_EQ(relayLine(s), (RelayLine{"Remote: waiting for Quorvel", RelayLine::Tone::secondary}));
    // The relay's word is matched exactly. "Ready" with a capital falls to the unknown words,
    // which show in red with the word in brackets, while "off" shares the waiting line used when
    // there is no word yet.
    const std::pair<QString, RelayLine> cases[] = {
        {"ready", {"Remote: ready", RelayLine::Tone::ink}},
        {"connecting", {"Remote: connecting\u2026", RelayLine::Tone::secondary}},
        {"off", {"Remote: waiting for Quorvel", RelayLine::Tone::secondary}},
        {"Ready", {"Remote: can't reach the relay (Ready)", RelayLine::Tone::red}},
        {"denied", {"Remote: can't reach the relay (denied)", RelayLine::Tone::red}},
    };
    for (const auto& [relay, line] : cases) {
        s.relay = relay;
        EXPECT_EQ(relayLine(s), line) << relay.toStdString();
    }
}

TEST(QuorvelCardTextTest, LastCheckedUsesThePinnedLocale) {
    // The time is made in local time and shown in local time, so the result doesn't depend on the
    // machine's zone. The locale is passed in for the same reason; it alone decides between 3:07
    // PM and 15:07.
    const QDateTime when(QDate(2026, 12, 14), QTime(15, 7), Qt::LocalTime);
    EXPECT_EQ(lastCheckedText(when, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("Last checked in 3:07 PM"));
    EXPECT_EQ(lastCheckedText(when, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("Last checked in 15:07"));
}

TEST(SettingsTextTest, UpdatesDetailSaysWhyChecksCannotStart) {
    EXPECT_EQ(updatesDetail("2.1 (57)", true),
              QStringLiteral("Version 2.1 (57). You choose when to install; during a show it waits in the tray."));
    EXPECT_EQ(updatesDetail("2.1 (57)", false),
              QStringLiteral("Version 2.1 (57). This copy was built without an update address, so it can't check "
                             "for updates."));
}

TEST(FormatDuration, CountsSecondsMinutesAndHours) {
    struct Case {
        std::uint64_t seconds;
        const char* text;
    };
    // Smaller units are cut, not rounded: 3599 s stays at 59 m. Hours don't turn into days, so two
    // days are 48 h. The largest value is 5124095576030431 hours and 15 seconds, hence 0 m, and it
    // shows that the arithmetic doesn't overflow.
    const Case cases[] = {
        {0, "0 s"},
        {59, "59 s"},
        {60, "1 m"},
        {3599, "59 m"},
        {3600, "1 h 0 m"},
        {3661, "1 h 1 m"},
        {86400 * 2, "48 h 0 m"},
        {UINT64_MAX, "5124095576030431 h 0 m"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), QString(c.text)) << c.seconds;
}

}  // namespace
}  // namespace talvane

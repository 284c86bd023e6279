#pragma once

// The main window's texts and decisions as pure functions over model values, so that they are
// tested by tables without any widget.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/audio_input.hpp"
#include "engine_bindings/records.hpp"
#include "feeds/feed_config.hpp"
#include "feeds/feed_runner.hpp"
#include "server/server_controller.hpp"
#include "server/talvane_status.hpp"
#include "shared/shared_texts.hpp"

namespace talvane {

// "1 h 1 m" from an hour on, "59 s" under a minute, else "59 m".
QString formatDuration(std::uint64_t seconds);

namespace main_view {

// "01" … "06".
QString sectionNumber(TalvaneSection section);
QString sectionTitle(TalvaneSection section);

// "TALVANE <version> · <first address>", "–" and "not running" standing in without a status,
// "no network" when the status lists no address; a long version or address is shortened with "…".
QString footerLine(const std::optional<TalvaneStatus>& status);

// Overview.
QString overviewSummary(bool running, int crewCount);
struct OverviewStat {
    QString label;
    QString value;
    QString note;
    bool good = false;
    bool operator==(const OverviewStat&) const = default;
};

// What the overview says about the media server, all from one state: the headline's end, the
// summary, the red banner, the Server tile, and whether the status document's figures are shown.
// Only a running server's document is current: one that stopped answering keeps its last document,
// and a server that ended has none.
struct OverviewServer {
    QString headlineTail;
    QString summary;
    std::optional<QString> banner;
    OverviewStat tile;
    bool figuresShown = false;
    bool operator==(const OverviewServer&) const = default;
};
OverviewServer overviewServer(const ServerController::State& state, const std::optional<TalvaneStatus>& status);
OverviewStat crewStat(const std::optional<TalvaneStatus>& status);
OverviewStat feedsStat(const std::optional<TalvaneStatus>& status);
OverviewStat delayStat(const std::optional<TalvaneStatus>& status);
QString headsetNote(const std::optional<TalvaneStatus>& status);
// The phones card's sentence: it promises a list of addresses only when the status has some, and
// otherwise says when they will show, or what to do for this computer to have one.
QString phonesIntro(const QString& talvaneName, const std::optional<TalvaneStatus>& status);
inline const QString kMicBanner = QStringLiteral(
    "Talvane can't hear your audio inputs yet. Allow it in your desktop's sound settings, so program feeds work.");

// Crew table.
QString crewNameText(const TalvaneStatus::Station& station);
QString partiesText(const TalvaneStatus::Station& station, const std::vector<TalvaneStatus::Party>& parties);
QString delayText(const TalvaneStatus::Station& station);
QString headsetText(const TalvaneStatus::Station& station);
QString connectedText(const std::optional<TalvaneStatus>& status);

// Program feeds.
QString feedCaption(const FeedConfig& config);
QString inputItemText(const AudioInput& input);
QString notConnectedItemText(const FeedConfig& config);
// The input of `inputs` the feed is on, if it is there.
std::optional<AudioInput> currentInput(const FeedConfig& config, const std::vector<AudioInput>& inputs);
std::int64_t offeredChannels(const FeedConfig& config, const std::vector<AudioInput>& inputs);
// What the feed editor's controls store: the feed's settings with one change made; a name that is
// blank after trimming spaces and tabs keeps the old name.
FeedConfig withName(const FeedConfig& config, const QString& typed);
// Nothing when `uid` is no longer among `inputs`.
std::optional<FeedConfig> withInput(const FeedConfig& config, const QString& uid, const std::vector<AudioInput>& inputs);
FeedConfig withRightChannel(const FeedConfig& config, std::int64_t value);

// Settings.
bool saveAndRestartEnabled(const QString& typed, const QString& talvaneName);
QString addressesText(const std::optional<TalvaneStatus>& status);
QString logExcerpt(const QStringList& log);
// Says why "Check Now" stays off when the build has nowhere to look for updates.
QString updatesDetail(const QString& versionString, bool hasUpdateSource);

// Announcer voice.
QString downloadButtonText(std::uint32_t megabytes);
QString downloadFailedText(const QString& message);
QString voiceHint(bool directorRunning);
QString voiceOptionText(const intercom_engine::NaturalVoiceOption& option);

// Organisation card.
// The decimal digits 0–9 of a typed device code; other characters, other numerals included, are
// dropped.
QString codeDigits(const QString& code);
bool canSubmitCode(const QString& code);
QString linkedHeading(const QString& organizationName);
struct RelayLine {
    enum class Tone { ink, secondary, red };
    QString text;
    Tone tone = Tone::secondary;
    bool operator==(const RelayLine&) const = default;
};
RelayLine relayLine(const std::optional<TalvaneStatus>& status);
QString lastCheckedText(const QDateTime& when, const QLocale& locale);

}  // namespace main_view
}  // namespace talvane

#pragma once

// The director window's texts and decisions, as plain functions of the station's values, so that
// every rule is tested without widgets. The widgets only set what these return.

#include <QColor>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "engine_bindings/records.hpp"

namespace talvane::director_view {

// "Sam · Director · 3 crew on"; "Director · 0 crew on" when the name is exactly "Director".
QString subtitle(const QString& directorName, std::size_t crewOn);

// The header's "Live" chip: crew are on and the station can hear and be heard. While the
// headset's audio is gone, or the microphone reaches the crew broken up, the chip goes, so it
// never claims sound the station doesn't have.
bool showsLiveChip(std::size_t crewOn, bool audioRunning, bool microphoneLate);

// A program feed's meter: 1.5 × the feed level, at most 1.
float programMeterLevel(float feedMeter);

// A party's colour text, lower-cased, as one of the ten party colours; else #857F73.
QColor partyColour(const std::string& colourText);

// --- Party tile ---
struct TileLook {
    QString talkText;       // "Speak to talk", "Talking", "Talk"
    bool talkLit = false;   // filled with the party colour, white text
    bool talkPale = false;  // the party colour at 20 %
    QString talkAccessibleValue;
    int borderWidth = 1;
    enum class Border { PartyColour, InkTertiary, Line } border = Border::Line;
    bool operator==(const TileLook&) const = default;
};
TileLook tileLook(bool talk, bool selected, bool waiting);

struct TileStatus {
    QString text;
    bool inPartyColour = false;
    bool operator==(const TileStatus&) const = default;
};
// The names of the crew talking on the party, or "Quiet" / "Not listening".
TileStatus tileStatus(const std::vector<std::string>& talkerNames, bool listen);

// --- Messages panel ---
inline constexpr std::size_t shownMessages = 30;
const std::vector<QString>& quickReplies();
// "You to Stage", "Ana to you", "You to Ana · nobody there".
QString messageHeader(const intercom_engine::TextMessage& message,
                      const std::vector<intercom_engine::PartyState>& crewParties);
// The entry field's placeholder: "Message", or "Message " and the target's name.
QString messagePlaceholder(const std::optional<QString>& targetName);
// Whether "Send" is enabled: the draft holds more than spaces and tabs.
bool canSend(const QString& draft);

// What the parties column says while it has no party to show: where the parties come from.
QString noPartiesText(bool hasSnapshot);

// --- Cue bar ---
// The "To" picker's text while there is no crew party to cue.
inline const QString kNoCueParty = QStringLiteral("No party to cue");
const std::vector<std::pair<intercom_engine::CueKind, QString>>& cueButtons();
// The picked party when it is a crew party, else the first crew party, else none.
std::optional<std::string> chosenCueParty(
    const std::optional<std::string>& picked,
    const std::vector<intercom_engine::PartyState>& crewParties);

// --- Crew row ---
enum class Tally { None, Live, Preview };
Tally crewTally(const std::optional<std::uint16_t>& camera,
                const std::optional<intercom_engine::EngineSnapshot>& snapshot);
// "Camera · Guest · Cam 2 · talking on Production".
QString crewDetails(const intercom_engine::StationState& person,
                    const std::optional<intercom_engine::EngineSnapshot>& snapshot);
// "Tally from the ATEM" or "No tally".
QString tallyLine(const std::optional<intercom_engine::EngineSnapshot>& snapshot);

// --- Headset mix ---
// The level × 100, truncated toward zero: 0.999 gives "99".
QString faderValueText(float level);
bool showsMonoWarning(const std::vector<intercom_engine::PartyState>& parties, bool running,
                      bool stereo);

}  // namespace talvane::director_view

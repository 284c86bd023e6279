#pragma once

// The director station's texts and decisions as plain functions of engine values, so each rule
// is checked by a table without a running station.

#include <QString>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine_bindings/records.hpp"

namespace talvane::director {

// Each word's first letter upper case and the rest lower case; words end at anything that is not
// a letter, a digit or an apostrophe ("front-of-house" reads "Front-Of-House").
std::string capitalizedWords(std::string_view text);

// The display name of a party id: the listed party's name, else the id capitalised.
std::optional<std::string> partyName(const std::optional<intercom_engine::EngineSnapshot>& snapshot,
                                     const std::optional<std::string>& party);

// "<fromName>[, <party name>]: <text>"; the party part only for a party the snapshot lists.
std::string messageAnnouncement(const intercom_engine::TextMessage& message,
                                const intercom_engine::EngineSnapshot& snapshot);
// "<fromName> needs you".
std::string pingAnnouncement(const intercom_engine::IncomingSignal& signal);
// "Call from <fromName>[, <party name>]".
std::string callAnnouncement(const intercom_engine::IncomingSignal& signal,
                             const std::optional<std::string>& partyName);

struct NotificationText {
    std::string title;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};
// Calls: "Call from <name>" over party name and role joined by " · "; pings: "<name> needs you"
// over the first of party name and role that is there.
NotificationText signalNotification(const intercom_engine::IncomingSignal& signal,
                                    const std::optional<std::string>& partyName);

// The notification identifier of a signal: "signal-<id>".
QString signalNotificationId(std::uint64_t id);

// Unicode scalar order is byte order in UTF-8, which is the order of std::set<std::string>.
std::vector<std::string> sortedKeys(const std::set<std::string>& keys);

// A ringing call is spoken again at most twice, each time 10 s or more after the last.
inline constexpr int kMaxCallAnnouncements = 3;
inline constexpr std::chrono::seconds kCallRepeatSpacing{10};
bool callRepeatDue(int count, std::chrono::steady_clock::time_point lastAt,
                   std::chrono::steady_clock::time_point now);

// Levels the headset mix sets (master, announcements, each party) run from silent to 1.5 times.
inline constexpr float kMaxLevel = 1.5f;
// A stored level as the mix could have set it; anything else (not finite, negative, louder than
// the mix goes, such as a hand-edited 1e300 that would become an infinite gain) gives none.
std::optional<float> storedLevel(double stored);

// The stored text of an ear and back; any other text than "both", "left", "right" gives none.
QString earText(intercom_engine::Ear ear);
std::optional<intercom_engine::Ear> parseEar(const QString& text);

// Who a station target names. A server that starts again numbers its stations afresh, in the order
// they come back, so a number then no longer says who; the name and role still do.
struct Person {
    std::string name;
    // Empty when not known.
    std::string role;
    bool operator==(const Person&) const = default;
};

// The one station of `stations` that can be told without doubt to be `person`: the only one with
// that name and, when it is known, that role. None when no station or more than one fits.
std::optional<std::uint32_t> onlyStationOf(
    const Person& person, const std::vector<intercom_engine::StationState>& stations);

// Why no one is chosen to write to while the target waits for `person` among `stations`:
// "<name> is not on; choose who to write to"; "<name> is not on as <role>; choose who to write to"
// while that name is on in other roles only; "More than one <name> is on; choose who to write to"
// while two or more fit.
QString personNotOnText(const Person& person,
                        const std::vector<intercom_engine::StationState>& stations);

// The same call or ping: a server that starts again hands out its signal ids afresh, so an id
// alone may name another person's call.
bool sameSignal(const intercom_engine::IncomingSignal& a, const intercom_engine::IncomingSignal& b);

// Program feeds dip by this much while someone talks when ducking is on.
inline constexpr float kDuckingAmount = 0.7f;

}  // namespace talvane::director

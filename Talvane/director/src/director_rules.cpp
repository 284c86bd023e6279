/*
 * Turns engine state into the words of announcements and notifications, and settles small
 * questions such as whether a call is due again or which station a person sits at. The functions
 * keep no state: DirectorStation passes in its snapshot, times and stored values, and the result
 * depends on those alone. The level and ear functions guard what comes back from the settings,
 * where a value out of range or unknown becomes none.
 */
#include "director/director_rules.hpp"

#include <cmath>

namespace talvane::director {

using namespace intercom_engine;

// A word is a run of letters, digits and apostrophes; its first character goes to title case and
// the rest to lower case. "sound-desk 2ND" becomes "Sound-Desk 2nd", as the hyphen and the space
// each start a new word.
std::string capitalizedWords(std::string_view text) {
    const QString source = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString result;
    result.reserve(source.size());
    bool atWordStart = true;
    for (qsizetype i = 0; i < source.size();) {
        // Walks by code point, not by UTF-16 unit, so a letter stored as a surrogate pair is
        // mapped whole and then stepped over by two.
        const char32_t code = source.at(i).isHighSurrogate() && i + 1 < source.size()
                                  ? QChar::surrogateToUcs4(source.at(i), source.at(i + 1))
                                  : source.at(i).unicode();
        const qsizetype width = QChar::requiresSurrogates(code) ? 2 : 1;
        // Without the apostrophes "don't" would come out as "Don'T".
        const bool inWord = QChar::isLetterOrNumber(code) || code == U'\'' || code == U'\u2019';
        const char32_t mapped =
            !inWord ? code : (atWordStart ? QChar::toTitleCase(code) : QChar::toLower(code));
        result.append(QString::fromUcs4(&mapped, 1));
        atWordStart = !inWord;
        i += width;
    }
    return result.toStdString();
}

// A listed party gives its name unchanged; one not listed, or asked for before any snapshot, gives
// its id with the words capitalized.
std::optional<std::string> partyName(const std::optional<EngineSnapshot>& snapshot,
                                     const std::optional<std::string>& party) {
    if (!party) return std::nullopt;
    if (snapshot) {
        for (const PartyState& listed : snapshot->parties)
            if (listed.id == *party) return listed.name;
    }
    return capitalizedWords(*party);
}

// Reads like "Sam, Lights: ready". A party no longer listed is left out, where partyName would
// fall back to its id.
std::string messageAnnouncement(const TextMessage& message, const EngineSnapshot& snapshot) {
    std::string text = message.fromName;
    if (message.party) {
        for (const PartyState& listed : snapshot.parties) {
            if (listed.id != *message.party) continue;
            text += ", " + listed.name;
            break;
        }
    }
    return text + ": " + message.text;
}

std::string pingAnnouncement(const IncomingSignal& signal) {
    return signal.fromName + " needs you";
}

std::string callAnnouncement(const IncomingSignal& signal,
                             const std::optional<std::string>& partyName) {
    std::string text = "Call from " + signal.fromName;
    if (signal.party && partyName) text += ", " + *partyName;
    return text;
}

// A ping's body is a single part, the party name or, failing that, the role. A call's body joins
// both, as in "Lights · Operator". With neither, the body is empty.
NotificationText signalNotification(const IncomingSignal& signal,
                                    const std::optional<std::string>& partyName) {
    std::vector<std::string> parts;
    if (partyName && !partyName->empty()) parts.push_back(*partyName);
    if (!signal.fromRole.empty()) parts.push_back(signal.fromRole);
    if (!signal.isCall)
        return {signal.fromName + " needs you", parts.empty() ? std::string() : parts.front()};
    std::string body;
    for (const std::string& part : parts) {
        if (!body.empty()) body += " \u00b7 ";
        body += part;
    }
    return {"Call from " + signal.fromName, body};
}

// DirectorStation withdraws a delivered notification by this text, so one signal id must keep
// giving the same text.
QString signalNotificationId(std::uint64_t id) {
    return QStringLiteral("signal-") + QString::number(id);
}

// The set already iterates in ascending order without duplicates, so a plain copy is sorted.
std::vector<std::string> sortedKeys(const std::set<std::string>& keys) {
    return {keys.begin(), keys.end()};
}

// The first announcement is recorded as count 1, so the maximum limits all announcements of a
// call, not just the repeats. A gap of exactly the spacing is enough.
bool callRepeatDue(int count, std::chrono::steady_clock::time_point lastAt,
                   std::chrono::steady_clock::time_point now) {
    return count < kMaxCallAnnouncements && now - lastAt >= kCallRepeatSpacing;
}

std::optional<float> storedLevel(double stored) {
    // DirectorStation passes NaN for a missing key, which the finite check turns into none. Zero
    // and kMaxLevel themselves are accepted.
    if (!std::isfinite(stored) || stored < 0 || stored > kMaxLevel) return std::nullopt;
    return static_cast<float>(stored);
}

// These words are what setEar stores and parseEar reads back, so the two must change together.
QString earText(Ear ear) {
    switch (ear) {
        case Ear::left:
            return QStringLiteral("left");
        case Ear::right:
            return QStringLiteral("right");
        case Ear::both:
            break;
    }
    return QStringLiteral("both");
}

// The match is exact and case-sensitive: "Left" gives none, and the caller then leaves the party's
// ear as it is.
std::optional<Ear> parseEar(const QString& text) {
    if (text == QLatin1String("both")) return Ear::both;
    if (text == QLatin1String("left")) return Ear::left;
    if (text == QLatin1String("right")) return Ear::right;
    return std::nullopt;
}

// An empty role fits any role. With one Sam on Lights and another on Sound, Sam with role Lights
// finds the first, while Sam without a role fits both and gives none, so a message is not sent to
// a guess.
std::optional<std::uint32_t> onlyStationOf(const Person& person,
                                           const std::vector<StationState>& stations) {
    std::optional<std::uint32_t> found;
    for (const StationState& station : stations) {
        if (station.name != person.name || (!person.role.empty() && station.role != person.role))
            continue;
        if (found) return std::nullopt;
        found = station.id;
    }
    return found;
}

QString personNotOnText(const Person& person, const std::vector<StationState>& stations) {
    const QString name = QString::fromStdString(person.name);
    const QString choose = QStringLiteral("; choose who to write to");
    // Counted apart from nameOn, so the text can tell a name that is on under another role from a
    // name that is not on at all.
    int fitting = 0;
    bool nameOn = false;
    for (const StationState& station : stations) {
        if (station.name != person.name) continue;
        nameOn = true;
        if (person.role.empty() || station.role == person.role) ++fitting;
    }
    if (fitting > 1)
        return QStringLiteral("More than one ") + name + QStringLiteral(" is on") + choose;
    if (nameOn && fitting == 0)
        return name + QStringLiteral(" is not on as ") + QString::fromStdString(person.role) +
               choose;
    return name + QStringLiteral(" is not on") + choose;
}

// The age is left out: handleSignals stores its record with ageMs set to 0, so comparing it would
// make a waiting signal look new and be announced again.
bool sameSignal(const IncomingSignal& a, const IncomingSignal& b) {
    return a.id == b.id && a.isCall == b.isCall && a.from == b.from && a.fromName == b.fromName &&
           a.fromRole == b.fromRole && a.party == b.party;
}

}  // namespace talvane::director

/*
 * Turns station and engine state into the words, colours and small display decisions of the
 * director's window. The functions work from their arguments and remember nothing between calls;
 * the two fixed lists are built on first use. Where several states apply at once, the order of the
 * tests decides which one shows. An absent snapshot is ordinary input with a result of its own.
 */
#include "director_window/director_texts.hpp"

#include <cmath>
#include <limits>

#include "kit/text_parts.hpp"
#include "show/show_template.hpp"

namespace talvane::director_view {
namespace {

const QString separator = QStringLiteral(" · ");

}  // namespace

QString subtitle(const QString& directorName, std::size_t crewOn) {
    QStringList parts{directorName};
    // A station already named "Director" does not get the word twice: "Kim" with 3 crew gives "Kim
    // · Director · 3 crew on", "Director" gives "Director · 3 crew on". The comparison is
    // case-sensitive.
    if (directorName != QLatin1String("Director")) parts << QStringLiteral("Director");
    parts << QString::number(crewOn) + QStringLiteral(" crew on");
    return parts.join(separator);
}

bool showsLiveChip(std::size_t crewOn, bool audioRunning, bool microphoneLate) {
    return crewOn > 0 && audioRunning && !microphoneLate;
}

float programMeterLevel(float feedMeter) {
    // The feed's level is raised by half and capped at full scale: 0.4 shows as 0.6, and from
    // about 0.67 up the meter stays full.
    return std::min(1.0f, feedMeter * 1.5f);
}

QColor partyColour(const std::string& colourText) {
    // Lowercased before the lookup, so capitals in the text do not matter; a text that matches no
    // party colour gets the fixed fallback below.
    if (const auto colour = PartyColor::fromRawValue(toQString(colourText).toLower()))
        return colour->color();
    return QColor::fromRgb(0x857F73);
}

// Two separate choices: waiting outranks talk for the button's text, but the border looks at talk
// first and ignores waiting. With both set, the button says "Speak to talk" and is pale, not lit,
// while the tile has the party-coloured border.
TileLook tileLook(bool talk, bool selected, bool waiting) {
    TileLook look;
    if (waiting) {
        look.talkText = QStringLiteral("Speak to talk");
        look.talkPale = true;
        look.talkAccessibleValue = QStringLiteral("Waiting for your voice");
    } else if (talk) {
        look.talkText = QStringLiteral("Talking");
        look.talkLit = true;
        look.talkAccessibleValue = QStringLiteral("On");
    } else {
        look.talkText = QStringLiteral("Talk");
        look.talkAccessibleValue = QStringLiteral("Off");
    }
    if (talk) {
        look.border = TileLook::Border::PartyColour;
        look.borderWidth = 2;
    } else if (selected) {
        look.border = TileLook::Border::InkTertiary;
    }
    return look;
}

TileStatus tileStatus(const std::vector<std::string>& talkerNames, bool listen) {
    // Someone talking outranks the listen state, so a party that is not listened to still reads
    // "A, B talking"; the flag is true in that case alone.
    if (!talkerNames.empty()) {
        QStringList names;
        for (const auto& name : talkerNames) names << toQString(name);
        return {names.join(QStringLiteral(", ")) + QStringLiteral(" talking"), true};
    }
    return {listen ? QStringLiteral("Quiet") : QStringLiteral("Not listening"), false};
}

const std::vector<QString>& quickReplies() {
    static const std::vector<QString> replies{QStringLiteral("Copy"), QStringLiteral("Yes"),
                                              QStringLiteral("No"), QStringLiteral("Stand by"),
                                              QStringLiteral("Thanks")};
    return replies;
}

QString messageHeader(const intercom_engine::TextMessage& message,
                      const std::vector<intercom_engine::PartyState>& crewParties) {
    const QString sender = message.mine ? QStringLiteral("You") : toQString(message.fromName);
    QString addressee;
    const intercom_engine::PartyState* party = nullptr;
    if (message.party) {
        for (const auto& p : crewParties)
            if (p.id == *message.party) {
                party = &p;
                break;
            }
    }
    // A party found in the list names the addressee whoever sent the message. Without a party, or
    // with an id that is not listed, one's own message names its recipient and a received one says
    // "you".
    if (party)
        addressee = toQString(party->name);
    else if (message.mine)
        addressee = toQString(message.toName);
    else
        addressee = QStringLiteral("you");
    QString header = sender + QStringLiteral(" to ") + addressee;
    if (message.undelivered) header += QStringLiteral(" · nobody there");
    return header;
}

QString messagePlaceholder(const std::optional<QString>& targetName) {
    return targetName ? QStringLiteral("Message ") + *targetName : QStringLiteral("Message");
}

bool canSend(const QString& draft) {
    for (const QChar c : draft)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    return false;
}

const std::vector<std::pair<intercom_engine::CueKind, QString>>& cueButtons() {
    using intercom_engine::CueKind;
    static const std::vector<std::pair<CueKind, QString>> buttons{
        {CueKind::standby, QStringLiteral("Stand by")},
        {CueKind::ready, QStringLiteral("Ready")},
        {CueKind::go, QStringLiteral("Go")},
        {CueKind::clear, QStringLiteral("Clear")},
    };
    return buttons;
}

QString noPartiesText(bool hasSnapshot) {
    if (!hasSnapshot)
        return QStringLiteral(
            "The show's parties appear here once the director station is on the server.");
    return QStringLiteral(
        "The show has no parties to talk on yet. Add them in Parties & roles, in the main window.");
}

std::optional<std::string> chosenCueParty(
    const std::optional<std::string>& picked,
    const std::vector<intercom_engine::PartyState>& crewParties) {
    // The pick holds while its party is listed; otherwise the first party stands in, and an empty
    // list gives no choice. The pick itself is left alone, so it counts again if the party comes
    // back.
    if (picked)
        for (const auto& party : crewParties)
            if (party.id == *picked) return party.id;
    if (crewParties.empty()) return std::nullopt;
    return crewParties.front().id;
}

Tally crewTally(const std::optional<std::uint16_t>& camera,
                const std::optional<intercom_engine::EngineSnapshot>& snapshot) {
    if (!camera || !snapshot) return Tally::None;
    for (const auto& input : snapshot->tally.inputs) {
        if (input.id != *camera) continue;
        // Program is tested before preview, so an input that is in both counts as Live.
        if (input.program) return Tally::Live;
        if (input.preview) return Tally::Preview;
        return Tally::None;
    }
    return Tally::None;
}

QString crewDetails(const intercom_engine::StationState& person,
                    const std::optional<intercom_engine::EngineSnapshot>& snapshot) {
    QStringList parts{toQString(person.role)};
    if (person.guest) parts << QStringLiteral("Guest");
    if (person.camera) parts << QStringLiteral("Cam ") + QString::number(*person.camera);
    // talking holds party ids. The first one is looked up for its name, and if the snapshot has no
    // such party this part is left out.
    if (!person.talking.empty() && snapshot) {
        for (const auto& party : snapshot->parties)
            if (party.id == person.talking.front()) {
                parts << QStringLiteral("talking on ") + toQString(party.name);
                break;
            }
    }
    return parts.join(separator);
}

QString tallyLine(const std::optional<intercom_engine::EngineSnapshot>& snapshot) {
    return snapshot && snapshot->tally.connected ? QStringLiteral("Tally from the ATEM")
                                                 : QStringLiteral("No tally");
}

QString faderValueText(float level) {
    const float scaled = level * 100.0f;
    // Levels come from 0…1.5 sliders and saved settings; anything else shows plainly.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e9f) return QStringLiteral("–");
    // The cast drops the fraction instead of rounding: 0.756 gives 75.6 and shows "75"; the
    // slider's top, 1.5, shows "150". The check above keeps NaN, infinity and values too big for
    // the integer out of the cast.
    return QString::number(static_cast<long long>(scaled));
}

bool showsMonoWarning(const std::vector<intercom_engine::PartyState>& parties, bool running,
                      bool stereo) {
    if (!running || stereo) return false;
    for (const auto& party : parties)
        if (party.ear != intercom_engine::Ear::both) return true;
    return false;
}

}  // namespace talvane::director_view

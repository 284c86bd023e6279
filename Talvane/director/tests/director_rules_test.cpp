/*
 * Checks the functions that turn engine data into spoken and displayed text and that decide which
 * stored or remembered values may be used. The tests call them directly with hand-built snapshots,
 * signals and stations, so no engine or event loop is needed. A party's name is worked out first
 * and handed to the call and notification texts, while message texts look it up in the snapshot
 * themselves. Functions that can refuse an input answer with an empty optional. Larger sets of
 * cases are tables whose failing row is named in the output.
 */
#include "director/director_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvane::director {
namespace {

using namespace intercom_engine;

// Builds a signal with just the fields the texts depend on. No party is an empty optional, while
// no role is an empty string; the id is fixed because no text here shows it.
IncomingSignal signal(bool isCall, std::string fromName, std::optional<std::string> party,
                      std::string role) {
    IncomingSignal s;
    s.id = 12;
    s.isCall = isCall;
    s.fromName = std::move(fromName);
    s.party = std::move(party);
    s.fromRole = std::move(role);
    return s;
}

TEST(DirectorRules, CapitalizedWordsLikeAPartyTitle) {
    // A space or hyphen starts a new word, an apostrophe does not, and the rest of each word is
    // lowered, so "FOH" becomes "Foh". The accented letter is two bytes in UTF-8 and has to be
    // raised as one character.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"stage", "Stage"},
        {"front-of-house", "Front-Of-House"},
        {"FOH", "Foh"},
        {"camera 2nd", "Camera 2nd"},
        {"\xC3\xA9tage", "\xC3\x89tage"},  // étage → Étage
        {"", ""},
        {"it's", "It's"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(capitalizedWords(in), out) << in;
}

TEST(DirectorRules, PartyNamePrefersTheListedNameElseTheCapitalisedId) {
    EngineSnapshot snapshot;
    snapshot.parties.push_back({"stage", "Stage crew", "blue", 1, Ear::both, false, true, {}});
    // Only "stage" is listed, so "foh" falls back to its capitalised id, as does "stage" when
    // there is no snapshot at all. Without a party there is no name, rather than an empty one.
    EXPECT_EQ(partyName(snapshot, std::string("stage")), "Stage crew");
    EXPECT_EQ(partyName(snapshot, std::string("foh")), "Foh");
    EXPECT_EQ(partyName(std::nullopt, std::string("stage")), "Stage");
    EXPECT_EQ(partyName(snapshot, std::nullopt), std::nullopt);
}

TEST(DirectorRules, AnnouncementAndNotificationTexts) {
    EngineSnapshot snapshot;
    snapshot.parties.push_back({"stage", "Stage crew", "blue", 1, Ear::both, false, true, {}});
    const auto callOnStage = signal(true, "Ana", "stage", "Camera 2");
    EXPECT_EQ(callAnnouncement(callOnStage, partyName(snapshot, callOnStage.party)),
              "Call from Ana, Stage crew");
    // "side-stage" is not in the snapshot, so its capitalised id is spoken.
    const auto callElsewhere = signal(true, "Ana", "side-stage", "");
    EXPECT_EQ(callAnnouncement(callElsewhere, partyName(snapshot, callElsewhere.party)),
              "Call from Ana, Side-Stage");
    EXPECT_EQ(callAnnouncement(signal(true, "Ana", std::nullopt, ""), std::nullopt),
              "Call from Ana");
    EXPECT_EQ(pingAnnouncement(signal(false, "Ana", std::nullopt, "")), "Ana needs you");

    // A call shows party and role joined by a dot, and the dot goes when either is missing. A ping
    // shows just one of them: the party if there is one, else the role, so "stage" with "Camera 2"
    // gives "Stage crew" alone.
    const std::vector<std::pair<IncomingSignal, NotificationText>> notifications = {
        {callOnStage, {"Call from Ana", "Stage crew \u00b7 Camera 2"}},
        {signal(true, "Ana", std::nullopt, ""), {"Call from Ana", ""}},
        {signal(true, "Ana", std::nullopt, "Camera 2"), {"Call from Ana", "Camera 2"}},
        {signal(false, "Ana", std::nullopt, "Camera 2"), {"Ana needs you", "Camera 2"}},
        {signal(false, "Ana", "stage", "Camera 2"), {"Ana needs you", "Stage crew"}},
        {signal(false, "Ana", std::nullopt, ""), {"Ana needs you", ""}},
    };
    for (const auto& [s, expected] : notifications)
        EXPECT_EQ(signalNotification(s, partyName(snapshot, s.party)), expected)
            << s.fromRole << "/" << s.party.value_or("-");

    TextMessage onStage;
    onStage.fromName = "Ana";
    onStage.text = "Ready?";
    onStage.party = "stage";
    EXPECT_EQ(messageAnnouncement(onStage, snapshot), "Ana, Stage crew: Ready?");
    // Messages differ from calls here: a party the snapshot doesn't list is left out, not replaced
    // by its capitalised id.
    onStage.party = "unlisted";
    EXPECT_EQ(messageAnnouncement(onStage, snapshot), "Ana: Ready?");
    onStage.party.reset();
    EXPECT_EQ(messageAnnouncement(onStage, snapshot), "Ana: Ready?");
    // The largest 64-bit unsigned value; a signed conversion on the way would turn it into -1.
    EXPECT_EQ(signalNotificationId(18446744073709551615u),
              QStringLiteral("signal-18446744073709551615"));
}

TEST(DirectorRules, EarTextsRoundTripAndOtherTextsGiveNothing) {
    for (Ear ear : {Ear::both, Ear::left, Ear::right}) EXPECT_EQ(parseEar(earText(ear)), ear);
    // The match is exact: another case, a leading space or an empty text is refused, not
    // corrected.
    for (const char* text : {"Left", "", " left", "middle"})
        EXPECT_EQ(parseEar(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST(DirectorRules, OnlyStoredLevelsTheMixCouldHaveSetAreTaken) {
    // Both ends, 0 and 1.5, are accepted, and 1.6 and -0.1 are refused rather than clamped. NaN
    // compares false with everything, so a test that only looked for values outside the range
    // would let it through.
    const struct {
        double stored;
        std::optional<float> taken;
    } cases[] = {
        {0.0, 0.0f},
        {0.8, 0.8f},
        {1.5, 1.5f},
        {1e300, std::nullopt},  // would be an infinite gain as a 32-bit float
        {1.6, std::nullopt},
        {-0.1, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(storedLevel(c.stored), c.taken) << c.stored;
}

// A person is told by name and role, or by name alone where the role was never known (the
// director's own message to someone no snapshot listed).
TEST(DirectorRules, APersonIsTheOneStationOfTheirNameAndRoleAndOtherwiseItSaysWhy) {
    const auto station = [](std::uint32_t id, std::string name, std::string role) {
        StationState s;
        s.id = id;
        s.name = std::move(name);
        s.role = std::move(role);
        return s;
    };
    // Rows with a null text are those where exactly one station fits. Names must match in case, so
    // "ben" is not Ben. A Ben with another role gets his own wording, and two that fit are refused
    // instead of taking the first. An empty role fits any role, so Ben on Stage is found alone but
    // becomes ambiguous beside Ben on Camera.
    const struct {
        Person person;
        std::vector<StationState> on;
        std::optional<std::uint32_t> found;
        const char* text;
    } cases[] = {
        {{"Ben", "Camera"},
         {station(3, "Ana", "Camera"), station(4, "Ben", "Camera")},
         4u,
         nullptr},
        {{"Ben", "Camera"}, {}, std::nullopt, "Ben is not on; choose who to write to"},
        {{"Ben", "Camera"},
         {station(4, "ben", "Camera")},
         std::nullopt,
         "Ben is not on; choose who to write to"},
        {{"Ben", "Camera"},
         {station(4, "Ben", "Stage")},
         std::nullopt,
         "Ben is not on as Camera; choose who to write to"},
        {{"Ben", "Camera"},
         {station(4, "Ben", "Camera"), station(5, "Ben", "Camera")},
         std::nullopt,
         "More than one Ben is on; choose who to write to"},
        {{"Ben", ""}, {station(4, "Ben", "Stage")}, 4u, nullptr},
        {{"Ben", ""},
         {station(4, "Ben", "Stage"), station(5, "Ben", "Camera")},
         std::nullopt,
         "More than one Ben is on; choose who to write to"},
    };
    for (const auto& c : cases) {
        // Names the person in any failure of this row, since the checks below are shared by all
        // rows.
        SCOPED_TRACE(c.person.name + "/" + c.person.role);
        EXPECT_EQ(onlyStationOf(c.person, c.on), c.found);
        // The explanation is only compared where nobody was found; for a found person there is
        // nothing to explain.
        if (c.text) {
            EXPECT_EQ(personNotOnText(c.person, c.on), QString::fromUtf8(c.text));
        }
    }
}

}  // namespace
}  // namespace talvane::director

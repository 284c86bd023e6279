/*
 * Checks the texts, colours and small yes-or-no decisions that the director window shows, by
 * calling plain functions with literal values and comparing the results. No window or station is
 * built; party() and hand-filled snapshots are the only input. Most tests are independent tables
 * of cases. The crew details and mono warning tests instead change one object step by step, so
 * their expectations depend on the order of the lines.
 */
#include "director_window/director_texts.hpp"

#include <gtest/gtest.h>

namespace talvane::director_view {
namespace {

using namespace intercom_engine;

// Sets only the id, name and colour; other fields, such as the ear, keep their defaults, which the
// mono warning test relies on for its first case.
PartyState party(std::string id, std::string name, std::string colour) {
    PartyState p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.color = std::move(colour);
    return p;
}

TEST(DirectorTexts, SubtitleLeavesOutDirectorOnlyForTheExactName) {
    EXPECT_EQ(subtitle("Sam", 3), "Sam · Director · 3 crew on");
    EXPECT_EQ(subtitle("Director", 0), "Director · 0 crew on");
    EXPECT_EQ(subtitle("Director", 2), "Director · 2 crew on");
    // The comparison is exact: a different case or a trailing space makes it an ordinary name, so
    // the role is added after it.
    EXPECT_EQ(subtitle("director", 2), "director · Director · 2 crew on");
    EXPECT_EQ(subtitle("Director ", 1), "Director  · Director · 1 crew on");
}

TEST(DirectorTexts, TheLiveChipNeedsCrewOnAndTheHeadsetsAudioHeardWhole) {
    EXPECT_TRUE(showsLiveChip(1, true, false));
    EXPECT_FALSE(showsLiveChip(0, true, false)) << "nobody on";
    EXPECT_FALSE(showsLiveChip(3, false, false)) << "crew on but the headset is gone";
    EXPECT_FALSE(showsLiveChip(0, false, false));
    EXPECT_FALSE(showsLiveChip(3, true, true)) << "crew on but the microphone reaches them broken";
}

TEST(DirectorTexts, ProgramMeterIsOneAndAHalfTimesTheFeedCappedAtFull) {
    EXPECT_FLOAT_EQ(programMeterLevel(0.5f), 0.75f);
    EXPECT_FLOAT_EQ(programMeterLevel(0.4f), 0.6f);
    // 0.7 × 1.5 is 1.05, past full scale, so the cap gives 1.0; 0.5 stays under it at 0.75.
    EXPECT_FLOAT_EQ(programMeterLevel(0.7f), 1.0f);
    EXPECT_FLOAT_EQ(programMeterLevel(0.9f), 1.0f);
    EXPECT_FLOAT_EQ(programMeterLevel(0.0f), 0.0f);
}

TEST(DirectorTexts, PartyColourIsLowerCasedBeforeLookupElseGray) {
    // rgb() carries alpha in its top byte; the mask drops it so that only red, green and blue are
    // compared.
    EXPECT_EQ(partyColour("Teal").rgb() & 0xFFFFFF, 0x1A9E9Au);
    EXPECT_EQ(partyColour("blue").rgb() & 0xFFFFFF, 0x1E5BD0u);
    // Unknown names, an empty one, a leading space and a hex code all end in the same gray: the
    // name is neither trimmed nor parsed as a colour value.
    for (const char* other : {"magenta", "", " teal", "#1A9E9A"})
        EXPECT_EQ(partyColour(other).rgb() & 0xFFFFFF, 0x857F73u) << other;
}

// Talking decides the border before selection does: a selected tile that is talking keeps the
// 2-wide party colour. Waiting for a voice swaps the lit face for the pale one but leaves that
// border alone.
TEST(DirectorTexts, TileTalkFaceAndBorder) {
    struct Case {
        bool talk, selected, waiting;
        const char* text;
        bool lit, pale;
        const char* value;
        int width;
        TileLook::Border border;
    } cases[] = {
        {false, false, false, "Talk", false, false, "Off", 1, TileLook::Border::Line},
        {false, true, false, "Talk", false, false, "Off", 1, TileLook::Border::InkTertiary},
        {true, false, false, "Talking", true, false, "On", 2, TileLook::Border::PartyColour},
        {true, true, false, "Talking", true, false, "On", 2, TileLook::Border::PartyColour},
        {true, true, true, "Speak to talk", false, true, "Waiting for your voice", 2,
         TileLook::Border::PartyColour},
    };
    for (const Case& c : cases) {
        const TileLook look = tileLook(c.talk, c.selected, c.waiting);
        EXPECT_EQ(look.talkText, c.text);
        EXPECT_EQ(look.talkLit, c.lit);
        EXPECT_EQ(look.talkPale, c.pale);
        EXPECT_EQ(look.talkAccessibleValue, c.value);
        EXPECT_EQ(look.borderWidth, c.width);
        EXPECT_EQ(look.border, c.border);
    }
}

TEST(DirectorTexts, TileStatusPutsTalkersBeforeTheListenState) {
    EXPECT_EQ(tileStatus({"Ana", "Ben"}, false), (TileStatus{"Ana, Ben talking", true}));
    EXPECT_EQ(tileStatus({"Ana"}, true), (TileStatus{"Ana talking", true}));
    // With nobody talking, the listen flag picks the text; with talkers, as above, it makes no
    // difference.
    EXPECT_EQ(tileStatus({}, true), (TileStatus{"Quiet", false}));
    EXPECT_EQ(tileStatus({}, false), (TileStatus{"Not listening", false}));
}

TEST(DirectorTexts, MessageHeaders) {
    const std::vector<PartyState> crew{party("stage", "Stage", "blue")};
    auto message = [](bool mine, std::string from, std::optional<std::string> party, std::string to,
                      bool undelivered) {
        TextMessage m;
        m.mine = mine;
        m.fromName = std::move(from);
        m.party = std::move(party);
        m.toName = std::move(to);
        m.undelivered = undelivered;
        return m;
    };
    EXPECT_EQ(messageHeader(message(true, "", "stage", "", false), crew), "You to Stage");
    EXPECT_EQ(messageHeader(message(false, "Ana", "stage", "", false), crew), "Ana to Stage");
    EXPECT_EQ(messageHeader(message(false, "Ana", std::nullopt, "", false), crew), "Ana to you");
    EXPECT_EQ(messageHeader(message(true, "", std::nullopt, "Ben", true), crew),
              "You to Ben · nobody there");
    // A party that is no crew party reads as if none were named.
    EXPECT_EQ(messageHeader(message(false, "Ana", "program", "", false), crew), "Ana to you");
    // "gone" matches no party in the list, so the header falls back to the recipient's name.
    EXPECT_EQ(messageHeader(message(true, "", "gone", "Stage crew", false), crew),
              "You to Stage crew");
}

TEST(DirectorTexts, SendIsEnabledOnlyForMoreThanSpacesAndTabs) {
    EXPECT_FALSE(canSend(""));
    EXPECT_FALSE(canSend("  \t "));
    EXPECT_TRUE(canSend(" ok "));
    // A line break counts as content, so a general whitespace trim here would change the result.
    EXPECT_TRUE(canSend("\n"));
    EXPECT_EQ(messagePlaceholder(std::nullopt), "Message");
    EXPECT_EQ(messagePlaceholder(QString("Ana")), "Message Ana");
}

TEST(DirectorTexts, CuePartyFallsBackToTheFirstCrewPartyWithoutForgettingThePick) {
    const std::vector<PartyState> parties{party("a", "A", "blue"), party("b", "B", "pink")};
    EXPECT_EQ(chosenCueParty(std::nullopt, parties), "a");
    EXPECT_EQ(chosenCueParty(std::string("b"), parties), "b");
    EXPECT_EQ(chosenCueParty(std::string("gone"), parties), "a");
    // With no parties there is nothing to fall back to, so even an existing pick gives no value.
    EXPECT_EQ(chosenCueParty(std::string("b"), {}), std::nullopt);
}

TEST(DirectorTexts, CrewTallyAndDetails) {
    EngineSnapshot snapshot;
    snapshot.parties = {party("prod", "Production", "blue")};
    // The leading false is the connected flag. Input 2 is listed twice with opposite flags: the
    // first entry gives Preview, while the duplicate would give Live. Input 3 has both flags set
    // and reads Live, so Live outranks Preview.
    snapshot.tally = {
        false, {{2, "Cam 2", false, true}, {3, "Cam 3", true, true}, {2, "dup", true, false}}};
    EXPECT_EQ(crewTally(std::nullopt, snapshot), Tally::None);
    EXPECT_EQ(crewTally(2, std::nullopt), Tally::None);
    EXPECT_EQ(crewTally(2, snapshot), Tally::Preview);  // the first matching input decides
    EXPECT_EQ(crewTally(3, snapshot), Tally::Live);
    EXPECT_EQ(crewTally(9, snapshot), Tally::None);

    StationState guest;
    guest.role = "Camera";
    guest.guest = true;
    guest.camera = 2;
    guest.talking = {"prod", "other"};
    EXPECT_EQ(crewDetails(guest, snapshot), "Camera · Guest · Cam 2 · talking on Production");
    // Only the first talking id is looked up. "missing" is unknown, so the talking part is
    // dropped, although "prod" behind it has a name.
    guest.talking = {"missing", "prod"};
    EXPECT_EQ(crewDetails(guest, snapshot), "Camera · Guest · Cam 2");
    guest.camera.reset();
    guest.talking.clear();
    EXPECT_EQ(crewDetails(guest, snapshot), "Camera · Guest");
    EXPECT_EQ(tallyLine(std::nullopt), "No tally");
    EXPECT_EQ(tallyLine(snapshot), "No tally");
    // The line follows the connected flag, not the inputs: the same snapshot read "No tally" just
    // before with its inputs already filled in.
    snapshot.tally.connected = true;
    EXPECT_EQ(tallyLine(snapshot), "Tally from the ATEM");
}

TEST(DirectorTexts, FaderValueTruncatesTowardZero) {
    EXPECT_EQ(faderValueText(1.0f), "100");
    EXPECT_EQ(faderValueText(1.5f), "150");
    EXPECT_EQ(faderValueText(0.5f), "50");
    // 0.999 is 99.9 percent; rounding would show 100 for a fader that is not quite there.
    EXPECT_EQ(faderValueText(0.999f), "99");
    EXPECT_EQ(faderValueText(0.0f), "0");
    // NaN has no defined conversion to an integer, so it needs a text of its own.
    EXPECT_EQ(faderValueText(std::numeric_limits<float>::quiet_NaN()), "–");
}

TEST(DirectorTexts, MonoWarningNeedsASidedPartyARunningStationAndAMonoOutput) {
    std::vector<PartyState> parties{party("a", "A", "blue")};
    EXPECT_FALSE(showsMonoWarning(parties, true, false));
    // Moving the party to one ear is the only change from the case above, and it turns the warning
    // on; the next two cases each take away one other condition.
    parties[0].ear = Ear::left;
    EXPECT_TRUE(showsMonoWarning(parties, true, false));
    EXPECT_FALSE(showsMonoWarning(parties, false, false));
    EXPECT_FALSE(showsMonoWarning(parties, true, true));
}

}  // namespace
}  // namespace talvane::director_view

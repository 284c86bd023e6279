/*
 * Checks the state that the engine's threads share, without a network or audio device. The mix
 * tests fill the roster and the levels, call update_mix, then read the per-slot values it derives
 * from them; a change has no effect on those values until that call. The log tests drive a fake
 * clock, because the log limits its rate and folds repeats by time. The call tests work on a Calls
 * value directly and check which entries make way for new ones and how ids run on. The last test
 * pins how levels and samples treat NaN and infinity.
 */
#include "engine/shared.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.hpp"

namespace engine::shared {
namespace {

// A ping when is_call is false, otherwise a call. Without a time it is dated to the clock's zero,
// which is enough where age plays no part.
Incoming signal(std::uint64_t id, bool is_call, std::uint32_t from, Instant at = {}) {
    Incoming i;
    i.id = id;
    i.is_call = is_call;
    i.from = from;
    i.at = at;
    return i;
}

CueEvent cue_on(std::string party, proto::Cue cue) {
    CueEvent c;
    c.party = std::move(party);
    c.cue = cue;
    return c;
}

TextEvent text(std::string t) {
    TextEvent e;
    e.text = std::move(t);
    return e;
}

// Uses the id as the name too, as the mix looks parties up by id.
proto::Party party(std::string id, bool program = false) {
    proto::Party p;
    p.id = id;
    p.name = id;
    p.program = program;
    return p;
}

// Starts each test with two ordinary parties and two program parties. All slots are empty until
// slot() fills one.
class MixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto r = s.roster.lock();
        r->parties = {party("a"), party("b"), party("prog", true), party("prog2", true)};
    }
    // Station 7 is the default holder, which the station level in the gain test relies on.
    void slot(std::size_t i, std::vector<std::string> parties, std::uint32_t station = 7) {
        s.roster.lock()->slots[i] = TalkerSlot{std::move(parties), station};
    }
    Shared s;
};

// Slot 2 is held but has no parties. "Every party is program" would be true of an empty list, so
// that case has to be ruled out separately. A party the roster doesn't know counts as not program.
TEST_F(MixTest, ProgramFlagNeedsEveryPartyToBeProgram) {
    slot(0, {"prog", "prog2"});
    slot(1, {"prog", "a"});
    slot(2, {});
    slot(3, {"unknown"});
    s.update_mix();
    EXPECT_TRUE(s.slot_program[0].load());
    EXPECT_FALSE(s.slot_program[1].load());
    EXPECT_FALSE(s.slot_program[2].load());
    EXPECT_FALSE(s.slot_program[3].load());
    EXPECT_FALSE(s.slot_program[4].load());  // empty slot
}

// The largest level wins, so a talker heard on two parties is as loud as on the louder one. The
// levels are not added up.
TEST_F(MixTest, GainIsLargestPartyLevelTimesStationLevel) {
    slot(0, {"a", "b"});
    slot(1, {});
    s.mix.lock()->party_levels["a"] = 0.2f;
    s.update_mix();
    EXPECT_FLOAT_EQ(s.slot_gain[0].load(), 1.0f);  // b has no level: counts 1.0
    EXPECT_FLOAT_EQ(s.slot_gain[1].load(), 0.0f);  // occupied, no parties: silent
    EXPECT_FLOAT_EQ(s.slot_gain[2].load(), 1.0f);  // empty slot
    s.mix.lock()->party_levels["b"] = 0.5f;
    s.update_mix();
    // Now both parties have a level: the larger of 0.2 and 0.5 is 0.5.
    EXPECT_FLOAT_EQ(s.slot_gain[0].load(), 0.5f);
    s.mix.lock()->station_levels[7] = 0.5f;
    s.update_mix();
    // The station's own level multiplies the result: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(s.slot_gain[0].load(), 0.25f);
}

// A slot goes to one ear only when all its parties are set to that ear. A party without a setting
// counts as Both, and so does a slot without parties, whatever the order of the list.
TEST_F(MixTest, EarTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Ear>> ears;
        std::vector<std::string> parties;
        Ear expected;
    };
    const std::vector<Case> cases = {
        {"no ears set", {}, {"a", "b"}, Ear::Both},
        {"left and right", {{"a", Ear::Left}, {"b", Ear::Right}}, {"a", "b"}, Ear::Both},
        {"left and left", {{"a", Ear::Left}, {"b", Ear::Left}}, {"a", "b"}, Ear::Left},
        {"left and unset", {{"a", Ear::Left}}, {"a", "b"}, Ear::Both},
        {"single right", {{"b", Ear::Right}}, {"b"}, Ear::Right},
        {"unset first, left second", {{"b", Ear::Left}}, {"a", "b"}, Ear::Both},
        {"no parties", {{"a", Ear::Left}}, {}, Ear::Both},
    };
    for (const auto& c : cases) {
        // Clears the ears of the case before, which would otherwise still apply to the same party
        // names.
        s.mix.lock()->party_ears.clear();
        for (const auto& [p, e] : c.ears) s.mix.lock()->party_ears[p] = e;
        slot(0, c.parties);
        s.update_mix();
        // The slot keeps its ear as a plain number, hence the cast back to Ear.
        EXPECT_EQ(static_cast<Ear>(s.slot_ear[0].load()), c.expected) << c.name;
    }
}

using test::FakeClock;
using namespace std::chrono_literals;

TEST(SharedLog, KeepsTheLast200Lines) {
    Shared s(&FakeClock::now);
    // At 20 a second, as many as the rate lets through.
    for (int i = 1; i <= 201; ++i) {
        s.log("line " + std::to_string(i));
        // 50 ms a line is 20 lines a second. Any faster and the rate limit would hold lines back,
        // so the count would say nothing about the limit of 200.
        FakeClock::advance(50ms);
    }
    auto lines = s.log_lines();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 201");
}

// A newline in a name could otherwise start what looks like a log line of its own. Each control
// character becomes its code in hex: 10 is shown as a, 27 as 1b. The printable "[2J" after it
// stays.
TEST(SharedLog, ControlCharactersFromTheServerAreShownEscaped) {
    shared::Shared sh;
    sh.log(std::string("message from Ben\nrefused: fake\x1b[2J"));
    EXPECT_EQ(sh.log_lines().back(), "message from Ben\\u{a}refused: fake\\u{1b}[2J");
}

// The rate bound's lines reach the snapshot's log: a run of repeats that goes quiet shows once
// its window ends, without waiting for another line.
TEST(SharedLog, RepeatsShowAsOneLineInTheLog) {
    Shared s(&FakeClock::now);
    s.log("audio connected");
    // A thousand equal lines, 1 ms apart. The first is shown at once, and the other 999 are only
    // counted.
    for (int i = 0; i < 1000; ++i) {
        FakeClock::advance(1ms);
        s.log("server: busy");
    }
    EXPECT_EQ(s.log_lines(), (std::vector<std::string>{"audio connected", "server: busy"}));
    FakeClock::advance(kLogRepeatWindow);
    EXPECT_EQ(s.log_lines(), (std::vector<std::string>{"audio connected", "server: busy",
                                                       "server: busy (repeated 999 more times)"}));
}

// The 101 messages get ids 1 to 101. Text "0", with id 1, drops out, so the list starts at text
// "1" with id 2. Ids are not handed out anew when old messages go.
TEST(SharedCalls, MessagesKeepTheLast100WithRunningIds) {
    Calls c;
    for (int i = 0; i < 101; ++i) c.push_message(text(std::to_string(i)));
    ASSERT_EQ(c.messages.size(), 100u);
    EXPECT_EQ(c.messages.front().text, "1");
    EXPECT_EQ(c.messages.back().id, 101u);
    for (std::size_t i = 1; i < c.messages.size(); ++i) {
        EXPECT_EQ(c.messages[i].id, c.messages[i - 1].id + 1);
    }
}

TEST(SharedCalls, NewPingReplacesOnlyTheSameStationsPings) {
    Calls c;
    c.push_incoming(signal(1, false, 7));
    c.push_incoming(signal(2, false, 8));
    c.push_incoming(signal(3, true, 7));
    ASSERT_EQ(c.incoming.size(), 3u);
    // Ping 4 replaces ping 1 from the same station. Call 3 is from station 7 too but is no ping,
    // and ping 2 is from another station, so both stay.
    c.push_incoming(signal(4, false, 7));
    std::vector<std::uint64_t> ids;
    for (const auto& i : c.incoming) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST(SharedCalls, CuesKeepOnePerPartyWithNewIds) {
    Calls c;
    c.push_cue(cue_on("a", proto::Cue::Standby));
    c.push_cue(cue_on("b", proto::Cue::Ready));
    // The old cue for "a" is removed and the new one goes to the end with id 3, which leaves "b"
    // in front.
    c.push_cue(cue_on("a", proto::Cue::Go));
    ASSERT_EQ(c.cues.size(), 2u);
    EXPECT_EQ(c.cues[0].party, "b");
    EXPECT_EQ(c.cues[1].id, 3u);
    EXPECT_EQ(c.cues[1].cue, proto::Cue::Go);
    // 2 is the id of the cue on "b", not a position in the list.
    c.remove_cue(2);
    ASSERT_EQ(c.cues.size(), 1u);
    EXPECT_EQ(c.cues[0].party, "a");
}

TEST(SharedCalls, PingsAgeOutAtThirtyWholeSecondsCallsNever) {
    const Instant t0{};
    using namespace std::chrono_literals;
    Calls c;
    c.incoming = {signal(1, false, 7, t0), signal(2, true, 7, t0), signal(3, false, 8, t0 + 100ms)};
    // Ping 1 is exactly 30 s old and goes. Ping 3 counts as 29 whole seconds and stays.
    c.prune_pings(t0 + 30s);  // ping 3 is 29.9 s old
    ASSERT_EQ(c.incoming.size(), 2u);
    EXPECT_EQ(c.incoming[0].id, 2u);
    EXPECT_EQ(c.incoming[1].id, 3u);
    // After an hour the other ping is gone as well, while the call is left: age alone does not end
    // it.
    c.prune_pings(t0 + 3600s);
    ASSERT_EQ(c.incoming.size(), 1u);
    EXPECT_TRUE(c.incoming[0].is_call);
}

// Each comparison with NaN is false, so a plain clamp could let it through into the audio. These
// helpers give the low end instead.
TEST(SharedLevels, NanSafeClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(non_negative(nan), 0.0f);
    EXPECT_EQ(non_negative(-1.0f), 0.0f);
    EXPECT_EQ(non_negative(3.0f), 3.0f);
    EXPECT_EQ(clamp_or_low(nan, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(clamp_or_low(1.5f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(clamp_or_low(-std::numeric_limits<float>::infinity(), 0.0f, 2.0f), 0.0f);
    // A sample ranges from -1 to 1, and NaN becomes 0, which is silence, rather than the low end
    // of -1.
    EXPECT_EQ(clamp_sample(nan), 0.0f);
    EXPECT_EQ(clamp_sample(-7.0f), -1.0f);
    EXPECT_EQ(clamp_sample(0.25f), 0.25f);
}

}  // namespace
}  // namespace engine::shared

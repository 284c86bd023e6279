/*
 * Checks the decisions about a stream that should play or record on a headset: whether it is
 * there, which device it should move to, when it may return, and when to stop moving it. The
 * placement and device functions are pure: they take names and a device list and give an answer,
 * so they are tested by tables of cases. HeadsetRescues alone keeps state from call to call; it is
 * fed sightings with their times, so the tests run without a real clock. The device constants are
 * shared by the tables, and their order within a list matters, since the first real device is the
 * fallback.
 */
#include "headset_placement.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

// The devices a server may list.
const SoundDevice dummy{0, "auto_null", false};
// The last field flags a monitor, a source that records what an output plays. Such a source never
// counts as a real microphone here.
const SoundDevice dummyMonitor{1, "auto_null.monitor", true};
const SoundDevice headset{2, "headset", false};
const SoundDevice headsetMonitor{3, "headset.monitor", true};
const SoundDevice mic{4, "mic", false};
const SoundDevice usb{5, "usb", false};
// Bears the name of the dummy's monitor without the flag, so a case using it passes only if the
// name is checked as well.
const SoundDevice dummyMonitorUnflagged{6, "auto_null.monitor", false};
const SoundDevice desk{7, "desk", false};

TEST(HeadsetPlacement, OnlyTheDummyOutputOrAMonitorMeanTheHeadsetIsGone) {
    struct Case {
        const char* what;
        HeadsetPlacement placement;
        bool onHeadset;
    };
    // The first bool flags the input as a monitor; the last two say that playback or recording has
    // no device. An empty name alone means not known yet and counts as on the headset; with its
    // flag set it counts as gone. The dummy's names must match in full, so "auto_null_2" is a real
    // output, and a ".monitor" ending without the flag proves nothing, so "desk.monitor" is a real
    // microphone.
    const Case cases[] = {
        {"both on the headset", {"headset", "mic", false}, true},
        {"another real output and microphone", {"usb-speaker", "usb-mic", false}, true},
        {"playback on the dummy output", {"auto_null", "mic", false}, false},
        {"recording on the headset's monitor", {"headset", "headset.monitor", true}, false},
        {"both on the dummy output and its monitor",
         {"auto_null", "auto_null.monitor", true},
         false},
        {"the dummy's monitor by name alone", {"headset", "auto_null.monitor", false}, false},
        {"a microphone whose name merely ends like a monitor",
         {"headset", "desk.monitor", false},
         true},
        {"devices not known yet", {"", "", false}, true},
        {"a sink named like the dummy but longer", {"auto_null_2", "mic", false}, true},
        {"playback on no device at all", {"", "mic", false, true, false}, false},
        {"recording on no device at all", {"headset", "", false, false, true}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOnHeadset(c.placement), c.onHeadset) << c.what;
    }
}

// isOnHeadset() is false for both placements, though in each of them one stream is still in place;
// these two functions tell which one has to move.
TEST(HeadsetPlacement, EachStreamIsJudgedOnItsOwn) {
    const HeadsetPlacement onMonitor{"headset", "headset.monitor", true};
    EXPECT_TRUE(outputOnHeadset(onMonitor));
    EXPECT_FALSE(inputOnHeadset(onMonitor));
    const HeadsetPlacement onDummy{"auto_null", "mic", false};
    EXPECT_FALSE(outputOnHeadset(onDummy));
    EXPECT_TRUE(inputOnHeadset(onDummy));
}

// A stream off the headset goes to the server's real device of its kind, the default first; only
// a server with none has lost the headset.
TEST(HeadsetDevice, TheDefaultWhereRealElseTheFirstRealElseNone) {
    struct Case {
        const char* what;
        std::vector<SoundDevice> devices;
        const char* defaultName;
        DeviceKind kind;
        std::optional<SoundDevice> expected;
    };
    // The default wins only if it is listed and real. With {dummy, headset, usb} and the default
    // "auto_null", the dummy is passed over and the next in the list, headset, is taken. With
    // {dummy, usb} and the default "headset", which isn't listed, the answer is usb. The kind
    // picks the rule, so usb can serve as output in one row and as microphone in another.
    const Case cases[] = {
        {"the default output", {dummy, headset, usb}, "usb", DeviceKind::output, usb},
        {"the first real output when the default is the dummy",
         {dummy, headset, usb},
         "auto_null",
         DeviceKind::output,
         headset},
        {"the first real output when the default is gone",
         {dummy, usb},
         "headset",
         DeviceKind::output,
         usb},
        {"only the dummy output", {dummy}, "auto_null", DeviceKind::output, std::nullopt},
        {"no output at all", {}, "", DeviceKind::output, std::nullopt},
        {"the default microphone", {headsetMonitor, mic, usb}, "usb", DeviceKind::microphone, usb},
        {"a real microphone when the default is a monitor",
         {headsetMonitor, mic},
         "headset.monitor",
         DeviceKind::microphone,
         mic},
        {"only monitors",
         {dummyMonitor, headsetMonitor},
         "headset.monitor",
         DeviceKind::microphone,
         std::nullopt},
        {"the dummy's monitor by name alone",
         {dummyMonitorUnflagged},
         "auto_null.monitor",
         DeviceKind::microphone,
         std::nullopt},
        {"no source at all", {}, "", DeviceKind::microphone, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(headsetDevice(c.devices, c.defaultName, c.kind), c.expected) << c.what;
    }
}

TEST(HeadsetDevice, TheHeadsetTheStreamWasOnComesFirst) {
    struct Case {
        const char* what;
        std::vector<SoundDevice> devices;
        const char* defaultName;
        const char* headset;
        std::optional<SoundDevice> expected;
    };
    // The remembered name is tried before the default, but must pass the same test for a real
    // device. In the last row "mic" is listed as a monitor and the default is empty, so the choice
    // falls through both to the first real device, desk.
    const Case cases[] = {
        {"the headset before another default", {desk, mic}, "desk", "mic", mic},
        {"the headset before the first real",
         {desk, mic, headsetMonitor},
         "headset.monitor",
         "mic",
         mic},
        {"the default while the headset is missing", {desk, headsetMonitor}, "desk", "mic", desk},
        {"a monitor that bears the headset's name", {desk, {3, "mic", true}}, "", "mic", desk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(headsetDevice(c.devices, c.defaultName, DeviceKind::microphone, c.headset),
                  c.expected)
            << c.what;
    }
}

// Unlike headsetDevice(), this has no fallback: it gives the remembered headset or nothing, so a
// stream isn't moved from one substitute to another.
TEST(HeadsetBack, OnlyTheHeadsetTheStreamLeftOnceListedAgain) {
    struct Case {
        const char* what;
        std::vector<SoundDevice> devices;
        const char* headset;
        DeviceKind kind;
        const char* current;
        std::optional<SoundDevice> expected;
    };
    // A device comes back only if the name is not empty, is listed as a real device of that kind,
    // and differs from the current one. The "already back on it" row keeps a stream from being
    // moved to where it already is.
    const Case cases[] = {
        {"the microphone listed again", {desk, mic}, "mic", DeviceKind::microphone, "desk", mic},
        {"the microphone still missing",
         {desk},
         "mic",
         DeviceKind::microphone,
         "desk",
         std::nullopt},
        {"already back on it", {desk, mic}, "mic", DeviceKind::microphone, "mic", std::nullopt},
        {"never seen on a headset", {desk, mic}, "", DeviceKind::microphone, "desk", std::nullopt},
        {"a monitor now bears its name",
         {desk, {3, "mic", true}},
         "mic",
         DeviceKind::microphone,
         "desk",
         std::nullopt},
        {"the headset output listed again",
         {desk, headset, headsetMonitor},
         "headset",
         DeviceKind::output,
         "desk",
         headset},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(headsetBack(c.devices, c.headset, c.kind, c.current), c.expected) << c.what;
    }
}

// Each round: the stream seen on the headset, then off it `after` later (milliseconds), and
// whether it may be moved back then.
TEST(HeadsetRescues, AFightWithTheServerEndsButAPersonsMovesNever) {
    // HeadsetRescues takes its times in nanoseconds, while the table gives milliseconds.
    constexpr std::uint64_t millisecond = 1'000'000;
    struct Case {
        const char* what;
        std::uint64_t after;
        int rounds;
        int movesAllowed;
    };
    // What decides is how long the stream stayed on the headset before it left. Stays of 5 and 100
    // ms use up the moves, so of ten rounds only maxMoves are allowed; stays of 650 ms or three
    // hours make the count start afresh, so all ten are. With the 20 ms below, 650 gives a round
    // of 670 ms, the 0.7 s of the name.
    const Case cases[] = {
        {"a policy that moves it back at once", 5, 10, HeadsetRescues::maxMoves},
        {"one that takes a tenth of a second", 100, 10, HeadsetRescues::maxMoves},
        {"a person moving it every 0.7 s", 650, 10, 10},
        {"a person moving it every few hours", 3 * 3600 * 1000, 10, 10},
    };
    for (const auto& c : cases) {
        HeadsetRescues rescues;
        std::uint64_t now = 1000 * millisecond;
        int allowed = 0;
        // Found off the headset at the start.
        rescues.offHeadset(now);
        for (int round = 0; round < c.rounds; ++round) {
            // Asking spends a move when the answer is yes, so it is asked once a round.
            if (rescues.mayMove()) ++allowed;
            // The time until the moved stream is seen on the headset; it isn't part of the stay.
            now += 20 * millisecond;
            rescues.onHeadset(now);
            now += c.after * millisecond;
            rescues.offHeadset(now);
        }
        EXPECT_EQ(allowed, c.movesAllowed) << c.what;
    }
}

TEST(HeadsetRescues, OnlyAStreamSeenOnTheHeadsetLongEnoughCountsAfresh) {
    constexpr std::uint64_t millisecond = 1'000'000;
    HeadsetRescues rescues;
    // Spends the whole allowance without a single sighting, so the refusal that follows rests on
    // the count alone.
    for (int i = 0; i < HeadsetRescues::maxMoves; ++i) ASSERT_TRUE(rescues.mayMove());
    EXPECT_FALSE(rescues.mayMove()) << "never seen on the headset since";
    // Off, and only seen off, for any time: still the same fight.
    rescues.offHeadset(10'000 * millisecond);
    // Ten seconds lie between the two sightings, far longer than a stay needs, yet time spent off
    // the headset restores nothing.
    rescues.offHeadset(20'000 * millisecond);
    EXPECT_FALSE(rescues.mayMove());
    // Seen on the headset again and again, but never for long before it went.
    rescues.onHeadset(30'000 * millisecond);
    // Leaving at 30'240 comes 240 ms after the first sighting and 40 ms after the last, too short
    // a stay either way.
    rescues.onHeadset(30'200 * millisecond);
    rescues.offHeadset(30'240 * millisecond);
    EXPECT_FALSE(rescues.mayMove());
    rescues.onHeadset(40'000 * millisecond);
    // Exactly `stayed` after the sighting: the limit itself is long enough, and the next move is
    // allowed again.
    rescues.offHeadset(40'000 * millisecond + HeadsetRescues::stayed);
    EXPECT_TRUE(rescues.mayMove());
}

}  // namespace
}  // namespace talvane

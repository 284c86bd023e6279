// The list of audio inputs from a fake enumeration: what is left out and the order.

#include "audio/audio_input.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "audio/audio_fakes.hpp"

namespace talvane {
namespace {

using testing::FakeDeviceSource;

// The defaults describe an ordinary stereo source that is no monitor, at a fixed 48000, so a test
// spells out only the fields it is about.
AudioSourceRecord source(std::uint32_t index, const QString& name, const QString& description,
                         std::int64_t channels = 2, bool monitor = false) {
    return AudioSourceRecord{index, name, description, channels, 48000, monitor};
}

TEST(NaturalCompare, OrdersLikeAFileManager) {
    struct Case {
        QString a;
        QString b;
        int expected;
    };
    // Case is ignored, and so are leading zeros: 007 equals 7. In "a2b" and "a10a" the 2 against
    // 10 decides before the later letters count. The last pair has 20 and 21 digits, more than a
    // 64-bit integer holds, so digit runs can't simply be converted to one.
    const std::vector<Case> cases{
        {"Input 9", "Input 10", -1},
        {"Input 10", "Input 9", 1},
        {"mic", "Mic", 0},
        {"alpha", "Beta", -1},
        {"Track 007", "Track 7", 0},
        {"a2b", "a10a", -1},
        {"Input", "Input 1", -1},
        {"", "a", -1},
        {"Line 99999999999999999999", "Line 100000000000000000000", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.a + " vs " + c.b).toStdString());
        const int result = naturalCompare(c.a, c.b);
        // Only the sign counts, so the result is folded to -1, 0 or 1 before comparing.
        EXPECT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), c.expected);
    }
}

TEST(AudioInputList, LeavesOutMonitorsAndDevicesWithoutInputs) {
    FakeDeviceSource devices;
    // Record 1 goes for its monitor flag and record 3 for its zero channels, which leaves only
    // record 2.
    devices.records = std::vector<AudioSourceRecord>{
        source(1, "alsa_output.hdmi.monitor", "Monitor of HDMI", 2, /*monitor=*/true),
        source(2, "alsa_input.usb", "USB Interface", 8),
        source(3, "broken", "No channels", 0),
    };
    const auto inputs = AudioInput::all(devices);
    // Stops the test here on a wrong size, since inputs[0] must not be read from an empty list.
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0], (AudioInput{2, "alsa_input.usb", "USB Interface", 8, 48000}));
}

TEST(AudioInputList, SortsByNameNumbersByValueAndKeepsEqualNamesInServerOrder) {
    FakeDeviceSource devices;
    // "desk" and "Desk" compare equal, so "first" must stay ahead of "second": the sort has to be
    // stable.
    devices.records = std::vector<AudioSourceRecord>{
        source(1, "u10", "Input 10"), source(2, "u9", "Input 9"), source(3, "first", "desk"),
        source(4, "second", "Desk"),  source(5, "a", "Aux"),
    };
    std::vector<QString> uids;
    for (const auto& input : AudioInput::all(devices)) uids.push_back(input.uid);
    EXPECT_EQ(uids, (std::vector<QString>{"a", "first", "second", "u9", "u10"}));
}

TEST(AudioInputList, EmptyWhenTheServerCannotBeAsked) {
    FakeDeviceSource devices;
    EXPECT_TRUE(AudioInput::all(devices).empty());
    EXPECT_FALSE(AudioInput::find("anything", devices));
}

TEST(AudioInputList, FindMatchesTheUidExactly) {
    FakeDeviceSource devices;
    devices.records = std::vector<AudioSourceRecord>{source(1, "alsa_input.usb", "USB")};
    // Ends the test when nothing is found, before the next line dereferences the result.
    ASSERT_TRUE(AudioInput::find("alsa_input.usb", devices));
    EXPECT_EQ(AudioInput::find("alsa_input.usb", devices)->id, 1u);
    EXPECT_FALSE(AudioInput::find("ALSA_INPUT.USB", devices));
    EXPECT_FALSE(AudioInput::find("alsa_input.usb ", devices));
}

TEST(AudioInputList, HashesAsAValue) {
    const AudioInput a{1, "x", "X", 2, 48000};
    // The repeated value collapses into one entry, while the last differs only in its id and still
    // counts separately.
    std::unordered_set<AudioInput> set{a, a, AudioInput{2, "x", "X", 2, 48000}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace talvane

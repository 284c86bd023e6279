// The pacing of a playback stream written once per microphone cycle: 5 ms of margin, 10 ms cycles.

#include "playback_pacing.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(PlaybackPacing, KeepsTheQueueBetweenItsMarginAndOneCycleMore) {
    const PlaybackPacing pacing(240, 480);
    struct Case {
        const char* what;
        std::optional<std::uint64_t> queued;
        PlaybackPlan plan;
    };
    const Case cases[] = {
        {"not playing yet: fill up to the start", std::nullopt, {0, true}},
        {"run dry: lifted back to the margin first", 0, {240, true}},
        {"below the margin by a little", 200, {40, true}},
        {"at the margin", 240, {0, true}},
        {"a cycle above the margin, still in bounds", 720, {0, true}},
        {"more than a cycle above: this cycle is not played", 721, {0, false}},
        {"far ahead after a burst", 4800, {0, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(pacing.plan(c.queued), c.plan) << c.what;
}

}  // namespace
}  // namespace talvane

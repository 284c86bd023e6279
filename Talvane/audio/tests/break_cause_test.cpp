// Why the crew heard the director's microphone break up, from the sizes of the server's recent
// hand-overs in 10 ms blocks, the newest first: gaps of five blocks are heard, and the queue
// holds 68.

#include "break_cause.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvane {
namespace {

TEST(BreakCause, OnlyAServerWhoseOwnCycleLeavesTheGapsIsBlamedForThem) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> handOvers;
        BreakCause cause;
    };
    const Case cases[] = {
        {"nothing handed over yet", {}, BreakCause::computer},
        {"one block at a time", {1, 1, 1, 1, 1, 1, 1, 1, 1}, BreakCause::computer},
        // A busy computer's late pieces, with the next, and the pile after holding it up.
        {"one at a time, some late", {1, 2, 1, 1, 3, 1, 2, 7, 1}, BreakCause::computer},
        {"late as often as not", {2, 1, 2, 1, 2, 1, 9, 1, 2}, BreakCause::computer},
        {"cycles of 2048 frames", {4, 4, 4, 5, 4, 4, 4, 5, 4}, BreakCause::computer},
        {"cycles of 2048 frames, some late", {9, 4, 8, 5, 4, 9, 4, 5, 4}, BreakCause::computer},
        {"cycles of 4096 frames", {8, 9, 8, 9, 8, 9, 8, 9, 8}, BreakCause::serverCycle},
        {"cycles of 4096 frames, one late", {17, 9, 8, 9, 8, 9, 8, 9, 8}, BreakCause::serverCycle},
        {"cycles of 4096 frames, one in two pieces",
         {8, 3, 5, 9, 8, 9, 8, 9, 8},
         BreakCause::serverCycle},
        {"two seconds at a time", {200}, BreakCause::serverCycle},
        // Made larger: said so once it hands over two of its new cycles, not only after five.
        {"just made larger", {17, 17, 1, 1, 1, 1, 1, 1, 1}, BreakCause::serverCycle},
        {"a pile after a hold, and one on time", {1, 7, 1, 1, 1, 1, 1, 1, 1}, BreakCause::computer},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(breakCause(c.handOvers, 5, 68), c.cause) << c.name;
    }
    // A queue smaller than the server's cycle loses blocks at every hand-over.
    const std::vector<std::uint32_t> fourBlocks = {4, 4, 4, 4};
    EXPECT_EQ(breakCause(fourBlocks, 5, 3), BreakCause::serverCycle);
    EXPECT_EQ(breakCause(fourBlocks, 5, 4), BreakCause::computer);
}

}  // namespace
}  // namespace talvane

#include "output_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace stand_in {
namespace {

using Kind = OutputQueue::Kind;

std::shared_ptr<const std::string> bytes(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// Everything the queue holds, in order, as one text.
std::string held(const OutputQueue& q) {
    std::array<std::string_view, 256> views;
    std::string out;
    const std::size_t n = q.next(views);
    for (std::size_t i = 0; i < n; ++i) out += views[i];
    return out;
}

TEST(OutputQueue, APeerThatReadsIsNeverGivenUpOn) {
    OutputQueue q(1000);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(q.push(std::string(300, 'm')));
        q.written(300);
    }
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.overflowed());
}

TEST(OutputQueue, APeerThatStopsReadingIsGivenUpOnOnceTheBoundPasses) {
    OutputQueue q(10'000);
    std::size_t taken = 0;
    while (q.push(std::string(1000, 'm'))) ++taken;
    // The piece being written does not count; ten more fill the bound and one more passes it.
    EXPECT_EQ(taken, 1u + 10u);
    EXPECT_TRUE(q.overflowed());
    EXPECT_TRUE(q.empty()) << "nothing is kept for a peer that was given up on";
    EXPECT_FALSE(q.push(std::string("late")));
}

TEST(OutputQueue, TinyMessagesCountWhatHoldingThemCosts) {
    OutputQueue q(OutputQueue::piece_cost * 100);
    std::size_t taken = 0;
    while (q.push(std::string("p"))) ++taken;
    EXPECT_LE(taken, 102u);
}

// A welcome carries the whole show, which may be larger than the bound: it is taken, and so are
// the small messages behind it while it goes out.
TEST(OutputQueue, OneMessageLargerThanTheBoundIsTakenWhole) {
    OutputQueue q(1000);
    ASSERT_TRUE(q.push(std::string(50'000, 'w')));
    q.written(20'000);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(q.push(std::string(100, 't')));
    EXPECT_EQ(q.waiting(), 5 * (100 + OutputQueue::piece_cost));
    q.written(30'000 + 500);
    EXPECT_TRUE(q.empty());
}

TEST(OutputQueue, AWholeStateReplacesTheOneNotYetStarted) {
    OutputQueue q(1'000'000);
    ASSERT_TRUE(q.push(bytes("[roster 1]"), Kind::Roster));
    q.written(3);  // under way: kept whole, or the peer would read a broken frame
    ASSERT_TRUE(q.push(bytes("[text]")));
    ASSERT_TRUE(q.push(bytes("[roster 2]"), Kind::Roster));
    ASSERT_TRUE(q.push(bytes("[requests 1]"), Kind::Requests));
    ASSERT_TRUE(q.push(bytes("[show 1]"), Kind::Show));
    ASSERT_TRUE(q.push(bytes("[roster 3]"), Kind::Roster));
    ASSERT_TRUE(q.push(bytes("[show 2]"), Kind::Show));
    EXPECT_EQ(held(q), "ster 1][text][requests 1][roster 3][show 2]");
    const std::size_t pieces = 5;
    EXPECT_EQ(q.waiting(), std::string("[text][requests 1][roster 3][show 2]").size() +
                               (pieces - 1) * OutputQueue::piece_cost);
}

// A frame that many connections get is one block of memory however many queues hold it.
TEST(OutputQueue, ASharedFrameIsHeldOnce) {
    const auto roster = bytes(std::string(100'000, 'r'));
    std::vector<OutputQueue> queues(100, OutputQueue(1'000'000));
    for (auto& q : queues) ASSERT_TRUE(q.push(roster, Kind::Roster));
    EXPECT_EQ(roster.use_count(), 101);
    for (auto& q : queues) q.push(bytes("x"), Kind::Roster);
    EXPECT_EQ(roster.use_count(), 1) << "replaced everywhere before it went out";
}

TEST(OutputQueue, WritesGoOutInOrderAcrossPieces) {
    OutputQueue q(1'000'000);
    q.push(std::string("abc"));
    q.push(std::string("defg"));
    q.push(std::string("h"));
    q.written(5);
    EXPECT_EQ(held(q), "fgh");
    std::array<std::string_view, 1> one;
    ASSERT_EQ(q.next(one), 1u);
    EXPECT_EQ(one[0], "fg");
    q.written(3);
    EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace stand_in

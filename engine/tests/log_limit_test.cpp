// The log's rate bound: repeats are counted, not written, and past 20 lines in a second the rest
// are counted and dropped; what was counted shows as one line.

#include "engine/log_limit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::shared {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const LogInstant start = LogInstant{} + 100h;

// Gives `line` at `at` after the start and keeps what the limiter writes.
struct Feed {
    LogLimiter limiter{2000};
    Lines written;

    void take(std::string line, std::chrono::nanoseconds at) {
        for (auto& l : limiter.take(std::move(line), start + at)) written.push_back(std::move(l));
    }
    void due(std::chrono::nanoseconds at) {
        for (auto& l : limiter.due(start + at)) written.push_back(std::move(l));
    }
};

TEST(LogLimiter, WritesWhatARealStationLogsUnchanged) {
    // A join, a lost connection retried every few seconds, and a burst of 20 pings in a second.
    Feed feed;
    Lines expected;
    const auto give = [&](const std::string& line, std::chrono::nanoseconds at) {
        feed.take(line, at);
        expected.push_back(line);
    };
    give("connected to 127.0.0.1:7700", 0ms);
    give("joined as station 3", 5ms);
    give("audio connected", 40ms);
    for (int i = 1; i <= 4; ++i) {
        give("connection lost (closed), retry " + std::to_string(i), std::chrono::seconds(2 * i));
    }
    for (int i = 0; i < 20; ++i) give("Ping from Crew " + std::to_string(i), 20s + i * 1ms);
    feed.due(60s);
    EXPECT_EQ(feed.written, expected);
}

TEST(LogLimiter, RepeatsAreCountedAndSummarisedWhenTheLineChangesOrTheWindowEnds) {
    struct Case {
        const char* name;
        int repeats;                    // after the first line, 10 us apart
        std::chrono::nanoseconds then;  // when the next line or the look comes
        bool next_line;                 // a different line, or only a look
        Lines written;
    };
    const Case cases[] = {
        {"one repeat costs no more than its summary",
         1,
         1s,
         true,
         {"server: busy", "server: busy", "audio connected"}},
        {"a run ends with a different line",
         199'999,
         3s,
         true,
         {"server: busy", "server: busy (repeated 199999 more times)", "audio connected"}},
        {"a run that goes quiet shows once its window ends",
         5,
         10s + 1ms,
         false,
         {"server: busy", "server: busy (repeated 5 more times)"}},
        {"not before", 5, 10s, false, {"server: busy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed;
        feed.take("server: busy", 0ms);
        for (int i = 1; i <= c.repeats; ++i) feed.take("server: busy", i * 10us);
        if (c.next_line) {
            feed.take("audio connected", c.then);
        } else {
            feed.due(c.then);
        }
        EXPECT_EQ(feed.written, c.written);
    }
}

TEST(LogLimiter, ALineRepeatedWithoutEndShowsItsCountOncePerWindow) {
    Feed feed;
    for (int i = 0; i <= 250; ++i) feed.take("server: busy", i * 100ms);
    EXPECT_EQ(feed.written, (Lines{"server: busy", "server: busy (repeated 100 more times)",
                                   "server: busy (repeated 100 more times)"}));
}

TEST(LogLimiter, ALineThatComesAgainAfterAQuietWindowIsWrittenAtOnce) {
    Feed feed;
    feed.take("network changed, reconnecting", 0s);
    feed.take("network changed, reconnecting", kLogRepeatWindow - 1ms);
    EXPECT_EQ(feed.written, Lines{"network changed, reconnecting"});
    feed.take("network changed, reconnecting", 30s);
    EXPECT_EQ(feed.written, (Lines{"network changed, reconnecting", "network changed, reconnecting",
                                   "network changed, reconnecting"}));
}

TEST(LogLimiter, PastTwentyLinesInASecondTheRestAreCountedAndDropped) {
    Feed feed;
    Lines expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string line = "server: error " + std::to_string(i);
        if (i < 20) expected.push_back(line);
        feed.take(line, i * 1ms);
    }
    // The second that began with the first line ends at 1 s: its drops show before the next line.
    expected.push_back("980 lines dropped (more than 20 in a second)");
    expected.push_back("audio connected");
    feed.take("audio connected", 1500ms);
    // A quiet second after a single drop, seen without another line.
    for (int i = 0; i < 21; ++i) feed.take("Ping from " + std::to_string(i), 5s);
    for (int i = 0; i < 20; ++i) expected.push_back("Ping from " + std::to_string(i));
    feed.due(5999ms);
    feed.due(6s);
    expected.push_back("1 line dropped (more than 20 in a second)");
    EXPECT_EQ(feed.written, expected);
}

TEST(LogLimiter, RepeatsOfADroppedLineAreDroppedAndASummaryCountsAgainstTheSecond) {
    Feed feed;
    for (int i = 0; i < 20; ++i) feed.take("line " + std::to_string(i), 0ms);
    // The 20th line repeats twice; its summary has no room left in this second.
    feed.take("line 19", 1ms);
    feed.take("line 19", 2ms);
    feed.take("dropped", 3ms);
    feed.take("dropped", 4ms);
    feed.take("dropped", 5ms);
    feed.due(1s);
    ASSERT_EQ(feed.written.size(), 21u);
    EXPECT_EQ(feed.written.back(), "5 lines dropped (more than 20 in a second)");
}

TEST(LogLimiter, ASummaryStaysWithinTheLineBoundAndKeepsItsCount) {
    // 1,997 bytes, ending in two-byte characters: the cut backs off to a character's start.
    const std::string line = "server: " + std::string(995, 'x') + [] {
        std::string e;
        for (int i = 0; i < 497; ++i) e += "\u00e9";
        return e;
    }();
    ASSERT_LE(line.size(), 2000u);
    Feed feed;
    for (int i = 0; i < 1000; ++i) feed.take(line, i * 1ms);
    feed.take("audio connected", 2s);
    ASSERT_EQ(feed.written.size(), 3u);
    const std::string& summary = feed.written[1];
    EXPECT_LE(summary.size(), 2000u);
    const std::string count = " (repeated 999 more times)";
    ASSERT_GT(summary.size(), count.size());
    EXPECT_EQ(summary.substr(summary.size() - count.size()), count);
    const std::string kept = summary.substr(0, summary.size() - count.size());
    EXPECT_EQ(line.substr(0, kept.size()), kept);
    ASSERT_LT(kept.size(), line.size());
    EXPECT_NE(static_cast<unsigned char>(line[kept.size()]) & 0xC0, 0x80u)
        << "a character was split";
}

}  // namespace
}  // namespace engine::shared

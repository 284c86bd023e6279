// Text from a server or another station is kept only in bounded pieces, so that a snapshot
// stays small whatever they send.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/connection.hpp"
#include "offline_connection.hpp"
#include "engine/shared.hpp"
#include "signaling.hpp"

namespace engine::net {
namespace {

using proto::ServerMsg;

using test::fake_clock;
using test::fake_now;

// The limit counts scalar values, not bytes. In UTF-8 the two kept accented letters take four
// bytes, and "a" with the emoji takes five, although both cases have a limit of 2.
TEST(KeepChars, CutsAtScalarValuesNeverInsideOne) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string kept;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
        {"a\U0001F600b", 2, "a\U0001F600"},
        {"a\U0001F600b", 1, "a"},
        {"", 0, ""},
        {"x", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shared::keep_chars(c.text, c.max), c.kept);
    }
}

using HostileServer = test::OfflineConnectionTest;

// An error is normally only logged and leaves the connection running, which is why each handle()
// here must return nothing. The sizes go far beyond every limit, so the checks below measure the
// limits and not the input.
TEST_F(HostileServer, HugeErrorsAndMessagesAreKeptInBoundedPieces) {
    const std::string mega(1 << 20, 'e');
    for (int i = 0; i < 300; ++i) EXPECT_FALSE(handle(ServerMsg::Error{mega}));
    const std::string big(900'000, 'm');
    for (int i = 0; i < 150; ++i) {
        ServerMsg::Text t;
        t.from = 4;
        t.from_name = big;
        t.from_role = big;
        t.text = big;
        EXPECT_FALSE(handle(t));
    }
    std::size_t log_bytes = 0;
    for (const auto& line : shared.log_lines()) {
        EXPECT_LE(line.size(), shared::kMaxLogLineBytes);
        log_bytes += line.size();
    }
    EXPECT_LE(log_bytes, shared::kMaxLogLines * shared::kMaxLogLineBytes);
    // The guard keeps the calls locked until the test ends, so all messages are handled before
    // this line.
    auto calls = shared.calls.lock();
    // Equality and not just an upper bound: the 150 texts must fill the list to its limit, and the
    // rest are gone.
    ASSERT_EQ(calls->messages.size(), shared::kMaxMessages);
    for (const auto& m : calls->messages) {
        EXPECT_EQ(m.text, std::string(shared::kMaxMessageText, 'm'));
        EXPECT_EQ(m.from_name.size(), shared::kMaxOutsideName);
        EXPECT_EQ(m.from_role.size(), shared::kMaxOutsideName);
    }
}

// 200,000 short errors in two seconds, all alike or each different: the log takes a few dozen
// lines and counts the rest, so what came before the flood is still in the snapshot.
TEST_F(HostileServer, AFloodOfErrorsIsCountedNotWritten) {
    // Both rounds use the same log, so each writes its own marker line before its flood.
    for (const bool alike : {true, false}) {
        SCOPED_TRACE(alike ? "alike" : "each different");
        shared.log("audio connected");
        for (int i = 0; i < 200'000; ++i) {
            // 200,000 steps of 10 microseconds make the two seconds.
            fake_now += std::chrono::microseconds(10);
            EXPECT_FALSE(handle(ServerMsg::Error{alike ? "e" : "e" + std::to_string(i)}));
        }
        // One repeat window later the closing count is due, so it is part of the lines read next.
        fake_now += shared::kLogRepeatWindow;
        const auto lines = shared.log_lines();
        // Searching from the back finds this round's marker. The base of a reverse iterator is the
        // element after the one found, so the flood begins right behind the marker.
        const auto before = std::find(lines.rbegin(), lines.rend(), "audio connected");
        ASSERT_NE(before, lines.rend()) << "the flood pushed the earlier lines out";
        const std::vector<std::string> flood(before.base(), lines.end());
        if (alike) {
            // The first error is written as it is, and the other 199,999 become one count.
            EXPECT_EQ(flood, (std::vector<std::string>{"server: e",
                                                       "server: e (repeated 199999 more times)"}));
            continue;
        }
        // At most 20 lines in each second the flood touches, and each second's count of the
        // others.
        EXPECT_LE(flood.size(), 3 * (shared::kMaxLogLinesPerSecond + 1))
            << ::testing::PrintToString(flood);
        std::size_t written = 0;
        std::size_t dropped = 0;
        for (const auto& line : flood) {
            const auto at = line.find(" lines dropped (more than 20 in a second)");
            if (at == std::string::npos) {
                written += line.starts_with("server: e");
            } else {
                // The number stands before the matched text: a line that starts "37 lines dropped"
                // adds 37.
                dropped += std::stoul(line.substr(0, at));
            }
        }
        // Every error is either written or counted, with none lost or counted twice.
        EXPECT_EQ(written + dropped, 200'000u);
    }
}

TEST_F(HostileServer, NamesInRosterPartiesSignalsAndRequestsAreCut) {
    const std::string big(100'000, 'n');
    ServerMsg::Roster roster;
    proto::StationInfo station;
    station.id = 3;
    station.name = big;
    station.role = big;
    roster.stations.push_back(station);
    EXPECT_FALSE(handle(roster));
    ServerMsg::Signal signal;
    signal.id = 1;
    signal.from = 3;
    signal.from_name = big;
    signal.from_role = big;
    EXPECT_FALSE(handle(signal));
    ServerMsg::Requests requests;
    proto::JoinRequest request;
    request.id = 1;
    request.name = big;
    request.role = big;
    requests.requests.push_back(request);
    EXPECT_FALSE(handle(requests));

    ServerMsg::Parties parties;
    // The second and last values become the name and the group, and both must be cut. The short id
    // has to survive unchanged, since it is compared whole below.
    parties.parties = {{"stage", big, "blue", false, big}};
    EXPECT_FALSE(handle(parties));
    // Each check locks for its own statement only, so no two locks are held together.
    EXPECT_EQ(shared.roster.lock()->parties.at(0).id, "stage");
    EXPECT_EQ(shared.roster.lock()->parties.at(0).name.size(), shared::kMaxOutsideName);
    EXPECT_EQ(shared.roster.lock()->parties.at(0).group->size(), shared::kMaxOutsideName);
    EXPECT_EQ(shared.roster.lock()->stations.at(0).name.size(), shared::kMaxOutsideName);
    EXPECT_EQ(shared.roster.lock()->stations.at(0).role.size(), shared::kMaxOutsideName);
    EXPECT_EQ(shared.calls.lock()->incoming.at(0).from_name.size(), shared::kMaxOutsideName);
    EXPECT_EQ(shared.admission.lock()->join_requests.at(0).name.size(),
              shared::kMaxOutsideName);
}

// Both messages end the connection, so handle() returns the text to show. The prefix of a refusal
// comes on top of the limit, while a loss text is cut as a whole, its opening words included.
TEST_F(HostileServer, ARefusalOrLossTextIsCut) {
    auto denied = handle(ServerMsg::Denied{std::string(1 << 20, 'd'), std::nullopt});
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->size(), denied_prefix.size() + shared::kMaxMessageText);
    // These opening words make the error end the connection; the plain errors in the tests above
    // do not.
    auto lost = handle(ServerMsg::Error{"media connection lost " + std::string(1 << 20, 'x')});
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->size(), shared::kMaxMessageText);
}

// A relay may echo the token in its reason phrase: only the status code is reported.
TEST(HandshakeErrorText, ShowsTheStatusNotThePeersReasonPhrase) {
    EXPECT_EQ(handshake_error_text({"HTTP error: 403 Forbidden for token s3cr3t", 403}),
              "websocket handshake: HTTP error 403");
    // Status 101 is the successful upgrade, so it explains nothing here and the library's own text
    // is shown.
    EXPECT_EQ(handshake_error_text({"wrong Sec-WebSocket-Accept", 101}),
              "websocket handshake: wrong Sec-WebSocket-Accept");
    EXPECT_EQ(handshake_error_text({"connection closed", std::nullopt}),
              "websocket handshake: connection closed");
}

}  // namespace
}  // namespace engine::net

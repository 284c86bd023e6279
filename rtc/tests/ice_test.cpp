/*
 * Drives a full and a lite ICE agent against each other on a simulated clock and network. Link
 * passes the datagrams on at once and steps time from one timer of the full agent to the next, so
 * seconds of checks run instantly and at exact times. The tests advance the link, cut or restore
 * it, and compare states, selected pairs and the recorded sends.
 */
#include <gtest/gtest.h>

#include "ice.hpp"

namespace rtc::ice {
namespace {

const SocketAddr kLocalA = *SocketAddr::parse("127.0.0.1:4000");
const SocketAddr kLocalB = *SocketAddr::parse("127.0.0.1:4001");
const SocketAddr kRemote = *SocketAddr::parse("127.0.0.1:5000");

// A controlling full agent and a lite agent wired together through a fake network.
struct Link {
    Agent full{Config{}, Credentials::random()};
    Agent lite{Config{.lite = true}, Credentials::random()};
    Clock::time_point now{};
    // Loses datagrams in both directions; those of the full agent are still recorded, so a test
    // can count checks that never arrive.
    bool drop = false;
    std::vector<Datagram> sent_by_full;
    std::vector<Clock::time_point> sent_at;

    // Credentials must be crossed over before any check can pass. Only the full agent is given
    // candidates; the lite one learns the pair from the checks that reach it.
    Link() {
        full.set_remote_credentials(lite.local_credentials());
        lite.set_remote_credentials(full.local_credentials());
        full.add_local_candidate(kLocalA);
        full.add_remote_candidate(kRemote, Agent::host_priority());
    }

    // Delivers until both queues are empty, because an answer may cause another send. The limit of
    // 50 rounds stops agents that would answer each other forever.
    void pump() {
        for (int i = 0; i < 50; ++i) {
            auto a = full.take_transmits();
            auto b = lite.take_transmits();
            if (a.empty() && b.empty()) return;
            for (auto& d : a) {
                sent_by_full.push_back(d);
                sent_at.push_back(now);
                if (!drop) lite.handle_stun(d.source, d.destination, d.bytes, now);
            }
            for (auto& d : b)
                if (!drop) full.handle_stun(d.source, d.destination, d.bytes, now);
        }
    }

    // The first handle_timeout lets the full agent act on changes made since the last call, such
    // as a new candidate, before any timer is looked at.
    void advance(std::chrono::milliseconds total) {
        Clock::time_point end = now + total;
        full.handle_timeout(now);
        pump();
        while (true) {
            auto t = full.next_timeout();
            if (!t || *t > end) break;
            // A timer that is already due must not turn the clock back.
            now = std::max(now, *t);
            full.handle_timeout(now);
            pump();
        }
        // The clock ends exactly at the requested time, even when the last timer came earlier, so
        // successive calls add up.
        now = end;
    }
};

TEST(Ice, FullAgentNominatesAndLiteAgentFollows) {
    Link l;
    l.advance(100ms);
    EXPECT_EQ(l.full.state(), State::Connected);
    EXPECT_EQ(l.lite.state(), State::Connected);
    EXPECT_EQ(l.full.selected(), std::pair(kLocalA, kRemote));
    // Pairs are local address first, so the lite agent's pair is the mirror of the full agent's.
    EXPECT_EQ(l.lite.selected(), std::pair(kRemote, kLocalA));
    EXPECT_TRUE(l.full.is_authenticated(kLocalA, kRemote));
    EXPECT_TRUE(l.lite.is_authenticated(kRemote, kLocalA));
    EXPECT_FALSE(l.lite.is_authenticated(kRemote, kLocalB));
    EXPECT_EQ(l.full.take_state_changes(), (std::vector{State::Checking, State::Connected}));
}

TEST(Ice, ConsentLossGivesDisconnectedAndItsReturnConnected) {
    Link l;
    l.advance(100ms);
    // Taking the changes empties the list, so the comparison at the end sees only what the loss
    // and the return caused.
    l.full.take_state_changes();
    // Consent checks go out at least once a second.
    l.sent_by_full.clear();
    l.advance(2000ms);
    EXPECT_GE(l.sent_by_full.size(), 2u);
    l.drop = true;
    // Loss is still tolerated after 2.4 s and must be noticed by 3.6 s, the sum of this step and
    // the next.
    l.advance(2400ms);
    EXPECT_EQ(l.full.state(), State::Connected);
    l.advance(1200ms);
    EXPECT_EQ(l.full.state(), State::Disconnected);
    l.drop = false;
    // Checks go on while disconnected, at most a second apart, so 1.1 s is enough for one to get
    // through.
    l.advance(1100ms);
    EXPECT_EQ(l.full.state(), State::Connected);
    EXPECT_EQ(l.full.take_state_changes(), (std::vector{State::Disconnected, State::Connected}));
}

TEST(Ice, NewLocalCandidateTakesOverWithoutNewConnectedState) {
    Link l;
    l.advance(100ms);
    l.full.take_state_changes();
    ASSERT_TRUE(l.full.remove_local_candidate(kLocalA));
    // The selection goes as soon as its local candidate is withdrawn, not when a check later
    // fails.
    EXPECT_FALSE(l.full.selected());
    l.full.add_local_candidate(kLocalB);
    l.sent_by_full.clear();
    l.advance(50ms);
    EXPECT_EQ(l.full.selected(), std::pair(kLocalB, kRemote));
    EXPECT_EQ(l.lite.selected(), std::pair(kRemote, kLocalB));
    // The agent stays Connected throughout the switch, so users of the state see no interruption.
    EXPECT_TRUE(l.full.take_state_changes().empty());
    l.advance(3000ms);
    for (const auto& d : l.sent_by_full) EXPECT_EQ(d.source, kLocalB);
    // The withdrawn 5-tuple stays authenticated, so late datagrams on it are still accepted.
    EXPECT_TRUE(l.full.is_authenticated(kLocalA, kRemote));
    EXPECT_EQ(l.full.state(), State::Connected);
}

TEST(Ice, ChecksRetransmitNoSlowerThanTheLargestIntervalThenFail) {
    Link l;
    l.drop = true;
    // Sends fall at 0, 200, 600, 1400, 2400, 3400, 4400 and 5400 ms: eight sends with seven gaps.
    // The rest of the 20 s shows that no more follow.
    l.advance(20000ms);
    // One pair: its check is sent, then retransmitted with doubling gaps capped at 1 s.
    ASSERT_EQ(l.sent_at.size(), 8u);
    std::vector<Clock::duration> gaps;
    for (std::size_t i = 1; i < l.sent_at.size(); ++i)
        gaps.push_back(l.sent_at[i] - l.sent_at[i - 1]);
    EXPECT_EQ(gaps.front(), 200ms);
    EXPECT_EQ(gaps[1], 400ms);
    for (auto gap : gaps) EXPECT_LE(gap, 1000ms);
    EXPECT_EQ(gaps.back(), 1000ms);
    EXPECT_EQ(l.full.state(), State::Failed);
    EXPECT_FALSE(l.full.selected());
}

TEST(Ice, RequestsWithoutValidCredentialsAreDropped) {
    Link l;
    stun::Message m;
    m.transaction = stun::random_transaction();
    // Starts with the right name and a wrong key; the next case swaps them, the right key with a
    // wrong name.
    m.username = l.lite.local_credentials().ufrag + ":x";
    m.ice_controlling = 1;
    m.use_candidate = true;
    auto wrong_key = stun::encode(m, "not the password");
    EXPECT_FALSE(l.lite.handle_stun(kLocalA, kRemote, wrong_key, l.now));
    m.username = "someone-else:x";
    auto wrong_user = stun::encode(m, l.lite.local_credentials().pwd);
    EXPECT_FALSE(l.lite.handle_stun(kLocalA, kRemote, wrong_user, l.now));
    auto no_integrity = stun::encode(m, "");
    EXPECT_FALSE(l.lite.handle_stun(kLocalA, kRemote, no_integrity, l.now));
    // A refused request gets no reply at all, and its use_candidate flag must not select a pair.
    EXPECT_TRUE(l.lite.take_transmits().empty());
    EXPECT_FALSE(l.lite.selected());
    // An unsolicited success response is not ours either.
    stun::Message r;
    r.cls = stun::Class::Success;
    // A fresh id matches no check that the full agent has sent, so the response is refused
    // although it is signed with the lite agent's real password.
    r.transaction = stun::random_transaction();
    EXPECT_FALSE(l.full.handle_stun(kRemote, kLocalA,
                                    stun::encode(r, l.lite.local_credentials().pwd), l.now));
}

}  // namespace
}  // namespace rtc::ice

/*
 * Runs DTLS handshakes between two endpoints in memory, with a hand-driven clock, so loss and
 * retransmission are tested without waiting. Pair carries the datagrams and keeps the first error
 * of each side; the tests choose what to lose or which fingerprint to expect, call run, then look
 * at the connection state, the keys and the statuses.
 */
#include <gtest/gtest.h>

#include "dtls.hpp"

namespace rtc::dtls {
namespace {

using namespace std::chrono_literals;

struct Pair {
    Certificate client_cert = *Certificate::generate();
    Certificate server_cert = *Certificate::generate();
    std::unique_ptr<Endpoint> client;
    std::unique_ptr<Endpoint> server;
    // Moves only when run jumps to a timer, so its distance from the epoch shows how much
    // retransmission waiting took place.
    Clock::time_point now{};
    Status client_status = Ok{};
    Status server_status = Ok{};

    // An empty argument means the other side's real fingerprint; a test passes another one to make
    // that side's check fail.
    explicit Pair(std::string client_expects = {}, std::string server_expects = {}) {
        client = std::move(
            *Endpoint::create(client_cert, true,
                              client_expects.empty() ? server_cert.fingerprint() : client_expects));
        server = std::move(
            *Endpoint::create(server_cert, false,
                              server_expects.empty() ? client_cert.fingerprint() : server_expects));
    }

    // Carries datagrams both ways; `drop` decides per datagram (counted from 0) whether the
    // network loses it.
    void run(const std::function<bool(int)>& drop = [](int) { return false; }) {
        int n = 0;
        server->start(now);
        client->start(now);
        // The bound on rounds ends the loop even if the two sides keep exchanging datagrams or
        // setting timers.
        for (int round = 0; round < 200; ++round) {
            bool moved = false;
            for (auto& d : client->take_outgoing()) {
                moved = true;
                // drop is asked first, so a datagram keeps its number in the count even when the
                // receiver has already failed. The one counter covers both directions.
                if (!drop(n++) && server_status) server_status = server->handle_datagram(d, now);
            }
            for (auto& d : server->take_outgoing()) {
                moved = true;
                if (!drop(n++) && client_status) client_status = client->handle_datagram(d, now);
            }
            // Time moves only when neither side has anything to send. A side without a timer
            // counts as max and loses the min: with 500 ms and none, the clock goes to 500 ms.
            if (!moved) {
                auto a = client->next_timeout();
                auto b = server->next_timeout();
                if (!a && !b) return;
                now = std::min(a.value_or(Clock::time_point::max()),
                               b.value_or(Clock::time_point::max()));
                if (client_status) client_status = client->handle_timeout(now);
                if (server_status) server_status = server->handle_timeout(now);
            }
        }
    }
};

TEST(Dtls, HandshakeExportsMatchingSrtpKeys) {
    Pair p;
    p.run();
    ASSERT_TRUE(p.client->connected());
    ASSERT_TRUE(p.server->connected());
    const auto& c = *p.client->srtp_keys();
    const auto& s = *p.server->srtp_keys();
    EXPECT_EQ(c.profile, SrtpProfile::AeadAes128Gcm);
    // What one side encrypts with, the other must decrypt with, so the keys match crosswise, and
    // the two directions must differ.
    EXPECT_EQ(c.local, s.remote);
    EXPECT_EQ(c.remote, s.local);
    EXPECT_NE(c.local, c.remote);
    // A 16-byte AES-128 key followed by the 12-byte salt of the GCM profile.
    EXPECT_EQ(c.local.size(), 28u);
    EXPECT_EQ(p.now, Clock::time_point{});  // no loss, no retransmission
}

TEST(Dtls, LostFlightsAreRetransmittedOnTheCallersClock) {
    // Lose, once, each datagram of the handshake in turn: the ClientHello, the server's
    // flight, the client's final flight and the server's ChangeCipherSpec and Finished.
    Pair clean;
    // A run without loss finds how many datagrams there are, which sets the range of the loop
    // below.
    int total = 0;
    clean.run([&](int) {
        ++total;
        return false;
    });
    for (int lost = 0; lost < total; ++lost) {
        Pair p;
        bool dropped = false;
        p.run([&](int n) {
            // The assignment returns true, so this datagram is lost. Its retransmission has a
            // higher number and passes.
            if (n == lost && !dropped) return dropped = true;
            return false;
        });
        EXPECT_TRUE(p.client->connected()) << lost;
        EXPECT_TRUE(p.server->connected()) << lost;
        // With a datagram missing, both sides fall silent until a timer fires, so a clock still at
        // zero would mean the loss never happened.
        EXPECT_GE(p.now - Clock::time_point{}, 500ms) << lost;
    }
}

TEST(Dtls, HandshakeGivesUpWhenThePeerNeverAnswers) {
    Pair p;
    // With everything lost, run steps from one timer to the next until the client reports its
    // error.
    p.run([](int) { return true; });
    EXPECT_FALSE(p.client->connected());
    EXPECT_FALSE(p.client_status);
    EXPECT_EQ(p.client_status.error().text, "dtls: handshake timed out");
}

TEST(Dtls, FingerprintMismatchFailsTheHandshake) {
    Certificate stranger = *Certificate::generate();
    // Each pass gives one side the stranger's fingerprint and leaves the other with the right one,
    // so both roles are tested as the checker.
    for (bool client_checks : {true, false}) {
        Pair p(client_checks ? stranger.fingerprint() : "",
               client_checks ? "" : stranger.fingerprint());
        p.run();
        EXPECT_FALSE(p.client->connected() && p.server->connected());
        const Status& checker = client_checks ? p.client_status : p.server_status;
        ASSERT_FALSE(checker);
        EXPECT_EQ(checker.error().text, "dtls: peer certificate does not match the fingerprint");
        EXPECT_FALSE((client_checks ? p.client : p.server)->srtp_keys());
    }
}

TEST(Dtls, CertificateFingerprintIsSha256InColonHex) {
    Certificate c = *Certificate::generate();
    // Two hex digits and a colon for each of 32 bytes, less the last colon: 95 characters.
    EXPECT_EQ(c.fingerprint().size(), 32u * 3 - 1);
    EXPECT_EQ(c.fingerprint()[2], ':');
    EXPECT_NE(c.fingerprint(), Certificate::generate()->fingerprint());
}

TEST(Dtls, JunkDatagramsDoNotBreakAnEstablishedAssociation) {
    Pair p;
    p.run();
    ASSERT_TRUE(p.server->connected());
    // First a record whose type byte is application data but whose content is nonsense, then three
    // bytes of handshake type, too short for a DTLS record header. Both must return success.
    std::vector<std::uint8_t> junk(60, 0x17);
    EXPECT_TRUE(p.server->handle_datagram(junk, p.now));
    junk.assign(3, 22);
    EXPECT_TRUE(p.server->handle_datagram(junk, p.now));
    EXPECT_TRUE(p.server->connected());
}

}  // namespace
}  // namespace rtc::dtls

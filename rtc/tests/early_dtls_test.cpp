// An answerer that says a=setup:active may send its ClientHello as soon as its own ICE checks
// succeed, before its answer reaches the offerer. These tests play such a peer by hand: a
// STUN check that the offerer answers, then DTLS records, then the answer.

#include <gtest/gtest.h>

#include "dtls.hpp"
#include "rtc/session.hpp"
#include "stun.hpp"

namespace rtc {
namespace {

const SocketAddr kOfferer = *SocketAddr::parse("127.0.0.1:40000");
const SocketAddr kPeer = *SocketAddr::parse("127.0.0.1:50000");
constexpr const char* kPeerUfrag = "peer";
constexpr const char* kPeerPwd = "peerpasswordpeerpassword";

struct EarlyPeer {
    Clock::time_point now{};
    Session offerer = *Session::create({}, now);
    PendingOffer pending;
    SessionDescription offer;
    dtls::Certificate certificate = *dtls::Certificate::generate();
    std::unique_ptr<dtls::Endpoint> client;

    EarlyPeer() {
        EXPECT_TRUE(offerer.add_send_section("station"));
        EXPECT_TRUE(offerer.add_recv_section());
        EXPECT_TRUE(offerer.add_local_candidate(kOfferer));
        auto made = offerer.create_offer();
        pending = made->pending;
        offer = *SessionDescription::parse(made->sdp);
        client = std::move(*dtls::Endpoint::create(certificate, true, offer.media[0].fingerprint));
        drain();
    }

    // The peer's connectivity check, which makes the offerer trust its address.
    void check() {
        stun::Message m;
        m.transaction = stun::random_transaction();
        m.username = offer.media[0].ice_ufrag + ":" + kPeerUfrag;
        m.priority = 1;
        m.ice_controlled = 7;
        auto bytes = stun::encode(m, offer.media[0].ice_pwd);
        EXPECT_TRUE(offerer.handle_input({now, kPeer, kOfferer, bytes}));
    }

    void send_records(const std::vector<std::vector<std::uint8_t>>& records) {
        for (const auto& r : records)
            EXPECT_TRUE(offerer.handle_input({now, kPeer, kOfferer, r}));
    }

    SessionDescription answer() const {
        SessionDescription a = offer;
        a.ice_lite = false;
        for (MediaSection& m : a.media) {
            m.direction = reverse(m.direction);
            m.ice_ufrag = kPeerUfrag;
            m.ice_pwd = kPeerPwd;
            m.fingerprint = certificate.fingerprint();
            m.setup = Setup::Active;
            m.candidates.clear();
            m.ssrcs.clear();
        }
        a.media[0].candidates.push_back(IceCandidate{"1", 1, "udp", 100, kPeer, "host"});
        return a;
    }

    // DTLS records the offerer sent to the peer since the last call.
    std::vector<std::vector<std::uint8_t>> drain() {
        std::vector<std::vector<std::uint8_t>> dtls;
        while (auto o = offerer.poll_output()) {
            if (auto* t = std::get_if<Transmit>(&*o)) {
                if (!t->bytes.empty() && t->bytes[0] >= 20 && t->bytes[0] <= 63 &&
                    t->destination == kPeer)
                    dtls.push_back(t->bytes);
            } else if (std::holds_alternative<Timeout>(*o)) {
                break;
            }
        }
        return dtls;
    }
};

TEST(EarlyDtls, AClientHelloBeforeTheAnswerIsAnsweredOnceTheAnswerArrives) {
    EarlyPeer p;
    p.check();
    p.client->start(p.now);
    auto hello = p.client->take_outgoing();
    ASSERT_FALSE(hello.empty());
    p.send_records(hello);
    EXPECT_TRUE(p.drain().empty());  // no role yet, so nothing to answer with

    ASSERT_TRUE(p.offerer.accept_answer(p.pending, p.answer()));
    // The kept ClientHello gets its ServerHello flight at once, not after the peer's
    // retransmission timer.
    auto flight = p.drain();
    ASSERT_FALSE(flight.empty());
    EXPECT_EQ(p.offerer.drops().not_connected, 0u);
    for (const auto& d : flight) EXPECT_TRUE(p.client->handle_datagram(d, p.now));
    EXPECT_FALSE(p.client->take_outgoing().empty());  // the client's next flight
}

TEST(EarlyDtls, KeptRecordsAreBounded) {
    EarlyPeer p;
    p.check();
    // Far more than any ClientHello flight: only a few KB are kept, the rest dropped.
    std::vector<std::uint8_t> record(1200, 0);
    record[0] = 22;
    record[1] = 0xFE;
    record[2] = 0xFD;
    for (int i = 0; i < 100; ++i) p.send_records({record});
    EXPECT_GE(p.offerer.drops().not_connected, 90u);
    EXPECT_LE(p.offerer.drops().not_connected, 100u);
}

TEST(EarlyDtls, RecordsFromAnUncheckedAddressAreNotKept) {
    EarlyPeer p;
    p.client->start(p.now);
    p.send_records(p.client->take_outgoing());
    EXPECT_GT(p.offerer.drops().unknown_source, 0u);
    ASSERT_TRUE(p.offerer.accept_answer(p.pending, p.answer()));
    EXPECT_TRUE(p.drain().empty());
}

}  // namespace
}  // namespace rtc

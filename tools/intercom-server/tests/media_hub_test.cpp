// The media hub driven by plain function calls: stations' offerer sessions at made-up
// addresses, a made-up clock, no sockets.

#include "media.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace stand_in {
namespace {

using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;

// A station's offerer session at an address of its own.
struct Peer {
    rtc::Session session;
    rtc::SocketAddr address;
    // The mids name the media sections in the session description. They are sent beside it in the
    // offer message, so they have to come from the same session.
    rtc::Mid send_mid;
    std::vector<rtc::Mid> slot_mids;
    rtc::PendingOffer pending;
    bool connected = false;
    // The default is the clock's epoch, which has long passed, so the first step of `pump` runs
    // the session's timers at once. After that the session itself says when it next wants to be
    // woken.
    Clock::time_point wake{};

    Peer(rtc::SocketAddr at, Clock::time_point now)
        : session(*rtc::Session::create({}, now)), address(at) {
        // The sections are added before any offer is created, one to send and eight to receive, so
        // each offer of this peer describes all nine.
        send_mid = *session.add_send_section("station");
        for (int i = 0; i < 8; ++i) slot_mids.push_back(*session.add_recv_section());
        (void)session.add_local_candidate(address);
    }
    ClientMsg offer() {
        auto offer = *session.create_offer();
        // The session needs this value again when the answer arrives. A further offer overwrites
        // it, so an answer has to be accepted before the next offer is made.
        pending = offer.pending;
        return ClientMsg::Offer{offer.sdp, send_mid, slot_mids};
    }
};

// A STUN Binding Request whose USERNAME names `ufrag` as the receiver, without integrity.
std::vector<std::uint8_t> binding_request(const std::string& ufrag) {
    const std::string username = ufrag + ":peer";
    // STUN attributes are padded to a multiple of four bytes. For "nobody:peer", 11 characters
    // give (11 + 3) / 4 * 4 = 12, so the message length is 4 + 12 = 16 and the datagram 20 + 16 =
    // 36 bytes. The length's high byte is written as 0, so this works for short names only.
    const std::size_t padded = (username.size() + 3) / 4 * 4;
    std::vector<std::uint8_t> out = {0x00, 0x01, 0,    static_cast<std::uint8_t>(4 + padded),
                                     0x21, 0x12, 0xA4, 0x42};
    // Fills the header up to its fixed 20 bytes; the twelve bytes after the magic cookie are the
    // transaction id, which can be anything here.
    out.resize(20, 7);
    // The attribute's own length is that of the name without padding, unlike the message length
    // above, which includes it.
    out.insert(out.end(), {0x00, 0x06, 0, static_cast<std::uint8_t>(username.size())});
    out.insert(out.end(), username.begin(), username.end());
    out.resize(20 + 4 + padded, 0);
    return out;
}

class MediaHubTest : public ::testing::Test {
  protected:
    // The show has no roles, yet `join` asks for Crew and still expects a welcome.
    Room room{Show{{{"stage", "Stage", "blue", false, std::nullopt}}, {}}};
    // Declared before `hub`, whose initialiser reads it; members are initialised in the order they
    // are declared.
    const rtc::SocketAddr server = rtc::SocketAddr::v4({10, 0, 0, 1}, 4000);
    MediaHub hub{room, {server}};
    // The real clock is read once; from then on time passes only where a test or `pump` adds to
    // it.
    Clock::time_point now = Clock::now();
    // Messages pile up here for the whole test, so a search returns old ones too.
    std::map<ConnId, std::vector<ServerMsg>> inbox;
    // Datagrams the hub sent to each address.
    std::map<rtc::SocketAddr, int> delivered;

    // Carries the room's actions to the hub and the hub's messages to the inbox.
    void settle() {
        // Handling one batch can cause another: an offer given to the hub yields an answer, which
        // is picked up only on the next round. The loop ends when the room and the hub both have
        // nothing left.
        for (;;) {
            auto actions = room.take_actions();
            for (auto& m : hub.take_messages()) actions.emplace_back(std::move(m));
            if (actions.empty()) return;
            for (auto& action : actions) {
                if (auto* s = std::get_if<Send>(&action)) inbox[s->conn].push_back(s->msg);
                if (auto* o = std::get_if<MediaOffer>(&action)) hub.offer(*o, now);
                if (auto* g = std::get_if<StationGone>(&action)) hub.drop(g->station);
            }
        }
    }

    template <class M>
    std::vector<M> got(ConnId conn) {
        settle();
        std::vector<M> out;
        for (const auto& m : inbox[conn])
            if (const auto* v = m.get_if<M>()) out.push_back(*v);
        return out;
    }

    proto::StationId join(ConnId conn, const std::string& name) {
        ClientMsg::Join j;
        j.version = 2;
        j.name = name;
        j.role = "Crew";
        room.join(conn, j, now);
        // Takes the first welcome the connection ever got, so a connection should join only once
        // per test; `at` throws if no welcome came.
        return got<ServerMsg::Welcome>(conn).at(0).station_id;
    }

    // Offers the peer's media on the connection and takes the (latest) answer.
    void offer(ConnId conn, Peer& peer) {
        room.message(conn, peer.offer(), now);
        const auto answers = got<ServerMsg::Answer>(conn);
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_FALSE(answers.empty());
        // After a second offer on the same connection the inbox holds both answers, and only the
        // last one fits the peer's pending offer.
        auto answer = rtc::SessionDescription::parse(answers.back().sdp);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(peer.session.accept_answer(peer.pending, *answer));
    }

    // Runs the peers and the hub for `span` of made-up time in 5 ms steps.
    void pump(const std::vector<Peer*>& peers, std::chrono::milliseconds span) {
        // Advances the fixture's own clock, so whatever follows continues from the end of the
        // span; 500 ms makes 100 steps.
        for (const auto end = now + span; now < end; now += 5ms) {
            for (Peer* p : peers) {
                if (now >= p->wake) (void)p->session.handle_timeout(now);
                // The session is polled until it returns a timeout, which means it has nothing
                // more to do before that time. Stopping sooner would leave datagrams unsent.
                while (auto out = p->session.poll_output()) {
                    if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
                        hub.receive(t->source, t->destination, t->bytes, now);
                    } else if (auto* e = std::get_if<rtc::Event>(&*out)) {
                        if (std::holds_alternative<rtc::event::Connected>(*e)) p->connected = true;
                    } else {
                        p->wake = std::get<rtc::Timeout>(*out).at;
                        break;
                    }
                }
            }
            if (auto due = hub.next_timeout(); due && *due <= now) hub.handle_timeout(now);
            for (auto& d : hub.take_transmits()) {
                // Counted by address before any peer is matched, so a datagram to an address with
                // no peer in the list is counted too.
                ++delivered[d.destination];
                // A peer only takes the datagram in here; what it sends in reply is polled in the
                // next step, 5 ms later.
                for (Peer* p : peers) {
                    if (p->address == d.destination)
                        (void)p->session.handle_input({now, d.source, d.destination, d.bytes});
                }
            }
            settle();
        }
    }
};

TEST_F(MediaHubTest, DatagramsFromStrangersGetOnlyProbeEchoes) {
    const auto stranger = rtc::SocketAddr::v4({10, 0, 0, 9}, 5555);
    const auto probe = proto::PathProbe{false, 1, 2}.encode();
    std::vector<std::uint8_t> probe_bytes(probe.begin(), probe.end());
    // One byte more or less around the same probe shows that its exact size matters, not just its
    // beginning.
    auto longer = probe_bytes;
    longer.push_back(0);
    std::vector<std::uint8_t> shorter(probe_bytes.begin(), probe_bytes.end() - 1);
    std::vector<std::uint8_t> rtp(40, 0);
    // 0x80 is RTP version 2 without padding, extension or sources, so the datagram looks like real
    // media and is dropped for its unknown source.
    rtp[0] = 0x80;
    rtp[1] = 111;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool echoed;
    } cases[] = {
        {"a probe", probe_bytes, true},
        {"a probe's marker with one byte more", longer, false},
        {"a probe's marker with one byte less", shorter, false},
        {"RTP from an unknown source", rtp, false},
        {"a check for an unknown user fragment", binding_request("nobody"), false},
        {"an empty datagram", {}, false},
    };
    for (const auto& c : cases) {
        hub.receive(stranger, server, c.bytes, now);
        const auto out = hub.take_transmits();
        if (c.echoed) {
            ASSERT_EQ(out.size(), 1u) << c.what;
            EXPECT_EQ(out[0].source, server) << c.what;
            EXPECT_EQ(out[0].destination, stranger) << c.what;
            EXPECT_EQ(out[0].bytes, c.bytes) << c.what;
        } else {
            EXPECT_TRUE(out.empty()) << c.what;
        }
    }
    // The same probe was echoed above, so the silence now comes from the switch alone.
    hub.echo_probes = false;
    hub.receive(stranger, server, probe_bytes, now);
    EXPECT_TRUE(hub.take_transmits().empty());
}

TEST_F(MediaHubTest, ABadOfferIsRefusedWithItsReason) {
    join(1, "Anna");
    // The offer travels through the room to the hub, and the refusal comes back to the connection
    // as an error message when `got` settles both.
    room.message(1, ClientMsg::Offer{"not an offer", "0", {"1"}}, now);
    const auto errors = got<ServerMsg::Error>(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.starts_with("Media offer refused: ")) << errors[0].message;
    EXPECT_TRUE(got<ServerMsg::Answer>(1).empty());
}

TEST_F(MediaHubTest, LiveMediaKeepsAStationsPlaceUntilItFallsSilent) {
    const auto anna = join(1, "Anna");
    Peer peer(rtc::SocketAddr::v4({10, 0, 0, 2}, 5000), now);
    offer(1, peer);
    pump({&peer}, 500ms);
    // The connection has to be up before the signalling closes; a station without live media would
    // be removed at once.
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(hub.has_session(anna));

    // Its signalling drops, but its media is alive: it stays for a resume.
    room.closed(1, now);
    settle();
    EXPECT_EQ(room.roster().size(), 1u);

    // Its media falls silent: the ICE-lite answerer would never notice by itself.
    const auto silent_until = now + MediaHub::silence_limit + 100ms;
    // Time moves on without `pump`, so nothing from the peer reaches the hub. The loop runs 100 ms
    // past the limit to give the hub a due timeout beyond it.
    while (now < silent_until) {
        now += 100ms;
        if (auto due = hub.next_timeout(); due && *due <= now) hub.handle_timeout(now);
        settle();
    }
    EXPECT_TRUE(room.roster().empty());
    EXPECT_FALSE(hub.has_session(anna));
}

TEST_F(MediaHubTest, ANewOfferReplacesTheOldSession) {
    const auto anna = join(1, "Anna");
    Peer old_peer(rtc::SocketAddr::v4({10, 0, 0, 2}, 5000), now);
    offer(1, old_peer);
    pump({&old_peer}, 500ms);
    ASSERT_TRUE(old_peer.connected);

    Peer new_peer(rtc::SocketAddr::v4({10, 0, 0, 2}, 5001), now);
    offer(1, new_peer);
    // Drops the counts from the old session's setup, so those below cover only the time after the
    // replacement.
    delivered.clear();
    pump({&old_peer, &new_peer}, 1500ms);
    EXPECT_TRUE(new_peer.connected);
    // This holds for either session, since it asks by station; the counts per address tell which
    // one the hub is serving.
    EXPECT_TRUE(hub.has_session(anna));
    EXPECT_GT(delivered[new_peer.address], 0);
    // The old session's consent checks go unanswered.
    EXPECT_EQ(delivered[old_peer.address], 0);
}

TEST_F(MediaHubTest, AStationThatIsGoneDropsItsSession) {
    const auto anna = join(1, "Anna");
    Peer peer(rtc::SocketAddr::v4({10, 0, 0, 2}, 5000), now);
    // The offer is answered but `pump` never runs, so a session exists while no media has ever
    // flowed.
    offer(1, peer);
    ASSERT_TRUE(hub.has_session(anna));
    // Without live media a closed connection removes the station at once.
    room.closed(1, now);
    // Carries the room's notice that the station is gone to the hub, which drops the session only
    // then.
    settle();
    EXPECT_FALSE(hub.has_session(anna));
}

}  // namespace
}  // namespace stand_in

/*
 * Runs an offerer and an answerer against each other inside one process, with datagrams handed
 * over in memory and time moved by hand, so timers and losses can be tested without waiting. Call
 * negotiates in its constructor; after that advance() moves the clock, pump() exchanges datagrams
 * and drain() sorts one side's output into datagrams for the peer, recorded events and the next
 * deadline. Tests then look at what each Side collected, and can alter the descriptions or drop
 * datagrams through hooks. The tests of refused offers and answers, and of datagram kinds, use
 * Session directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "rtc/session.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;

// No socket is bound to these; they only label datagrams. kOffererB is the address the offerer
// moves to in the candidate switch test.
const SocketAddr kOffererA = *SocketAddr::parse("127.0.0.1:40000");
const SocketAddr kOffererB = *SocketAddr::parse("127.0.0.1:40001");
const SocketAddr kAnswerer = *SocketAddr::parse("127.0.0.1:50000");

// One end of the call together with what drain() has collected from it. The lists grow until a
// test clears them, and connected is a count, so a repeated Connected event is noticed.
struct Side {
    explicit Side(Session s) : session(std::move(s)) {}
    Session session;
    std::vector<Event> events;
    std::vector<event::MediaData> media;
    int connected = 0;
    // The deadline found by the latest drain, or empty if the session gave none.
    std::optional<Clock::time_point> timeout;
};

// An offerer with one send and eight receive sections and an answerer of our own, joined by
// an in-memory network and a fake clock.
class Call {
  public:
    // The only clock in the call. It is declared ahead of the two sides because members are
    // initialised in declaration order and both sessions are created with it.
    Clock::time_point now{};
    Side offerer{*Session::create({}, now)};
    Side answerer{*Session::create({}, now)};
    Mid send_mid;
    std::vector<Mid> slot_mids;
    std::string offer_sdp;
    // Asked about each datagram from either side; returning true drops it. Tests replace it in the
    // middle of a call.
    std::function<bool(const Transmit&)> lose = [](const Transmit&) { return false; };
    // What the offerer sent, including datagrams that lose() then dropped.
    std::vector<Transmit> from_offerer;

    // Each hook edits a parsed copy on its way to the other side: edit_offer changes what the
    // answerer sees, edit_answer what the offerer sees. offer_sdp keeps the unedited text. No
    // datagram moves until a test calls advance().
    explicit Call(const std::function<void(SessionDescription&)>& edit_answer = {},
                  const std::function<void(SessionDescription&)>& edit_offer = {}) {
        send_mid = *offerer.session.add_send_section("station");
        for (int i = 0; i < 8; ++i) slot_mids.push_back(*offerer.session.add_recv_section());
        // Added before create_offer() so that the candidate is written into the offer.
        EXPECT_TRUE(offerer.session.add_local_candidate(kOffererA));
        auto offer = offerer.session.create_offer();
        offer_sdp = offer->sdp;
        EXPECT_TRUE(answerer.session.add_local_candidate(kAnswerer));
        auto offer_description = *SessionDescription::parse(offer->sdp);
        if (edit_offer) edit_offer(offer_description);
        auto answer_sdp = answerer.session.accept_offer(offer_description);
        EXPECT_TRUE(answer_sdp) << answer_sdp.error().text;
        auto answer = *SessionDescription::parse(*answer_sdp);
        if (edit_answer) edit_answer(answer);
        // The pending token from create_offer() goes back with the answer, so that the session can
        // tell which offer is being answered.
        auto accepted = offerer.session.accept_answer(offer->pending, answer);
        EXPECT_TRUE(accepted) << accepted.error().text;
    }

    // Empties one session's output at the current time. Datagrams reach the peer at once, but the
    // peer's replies stay queued until it is drained in turn.
    void drain(Side& from, Side& to, bool from_is_offerer) {
        from.timeout.reset();
        while (auto o = from.session.poll_output()) {
            if (auto* t = std::get_if<Transmit>(&*o)) {
                // Recorded ahead of the loss check, so dropped datagrams count as sent.
                if (from_is_offerer) from_offerer.push_back(*t);
                if (lose(*t)) continue;
                EXPECT_TRUE(to.session.handle_input({now, t->source, t->destination, t->bytes}));
            } else if (auto* e = std::get_if<Event>(&*o)) {
                if (std::holds_alternative<event::Connected>(*e)) ++from.connected;
                if (auto* m = std::get_if<event::MediaData>(e)) from.media.push_back(*m);
                from.events.push_back(*e);
            } else {
                // A Timeout means that the session has nothing more to give for now, so it ends
                // the loop.
                from.timeout = std::get<Timeout>(*o).at;
                break;
            }
        }
    }

    // Each round carries output once in each direction without moving the clock, so a whole
    // exchange can finish at one instant. The fixed count also ends the loop if the two sides
    // never fall silent.
    void pump() {
        for (int i = 0; i < 100; ++i) {
            drain(offerer, answerer, true);
            drain(answerer, offerer, false);
        }
    }

    // Runs the clock forward, waking each side at its own timeouts.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds audio_every = 0ms) {
        auto end = now + total;
        // The first frame is due at once and both ends of the interval count: 200 ms with a frame
        // every 10 ms sends 21 frames. The minimum counts in the tests leave a little room below
        // such totals.
        auto next_audio = now;
        while (true) {
            pump();
            // A side without a deadline counts as waiting until the end, so the loop always has a
            // next step.
            auto t = std::min(offerer.timeout.value_or(end), answerer.timeout.value_or(end));
            if (audio_every > 0ms) t = std::min(t, next_audio);
            if (t > end) break;
            // A deadline may already have passed; the clock must not run backwards.
            now = std::max(now, t);
            if (audio_every > 0ms && now >= next_audio) {
                send_audio();
                next_audio = now + audio_every;
            }
            // Both sides are woken even if only one is due, so a session has to accept a call
            // ahead of its deadline.
            EXPECT_TRUE(offerer.session.handle_timeout(now));
            EXPECT_TRUE(answerer.session.handle_timeout(now));
            // Needed because a missing deadline is replaced by end, which never lies beyond end:
            // without this the loop would spin there.
            if (now == end) break;
        }
        pump();
        // The loop may stop earlier, when the next deadline lies past the end. Setting the clock
        // here makes successive calls add up to their full durations.
        now = end;
    }

    // Counts in 48 kHz samples and carries on across advance() calls. A 10 ms frame is 480
    // samples.
    std::uint64_t media_time = 0;
    void send_audio() {
        // The fill byte is the frame number modulo 256: a media_time of 960 gives 2.
        std::vector<std::uint8_t> frame(40, static_cast<std::uint8_t>(media_time / 480));
        // Writing has to succeed even without a connection: the fingerprint test sends through a
        // call in which the offerer never connects.
        EXPECT_TRUE(offerer.session.write_audio(send_mid, media_time, frame, now));
        // Both sides use the same mids, so the offerer's first receive section is the one the
        // answerer sends on.
        EXPECT_TRUE(answerer.session.write_audio(slot_mids[0], media_time, frame, now));
        media_time += 480;
    }
};

TEST(Session, OfferHasNineBundledOpusSections) {
    Call call;
    auto offer = *SessionDescription::parse(call.offer_sdp);
    ASSERT_EQ(offer.media.size(), 9u);
    EXPECT_EQ(offer.bundle.size(), 9u);
    std::set<std::string> mids;
    for (std::size_t i = 0; i < 9; ++i) {
        const MediaSection& m = offer.media[i];
        mids.insert(m.mid);
        EXPECT_EQ(m.direction, i == 0 ? Direction::SendOnly : Direction::RecvOnly);
        ASSERT_EQ(m.codecs.size(), 1u);
        EXPECT_EQ(m.codecs[0], (Codec{111, "opus", 48000, 2, "minptime=10;useinbandfec=1"}));
        // Stacks that ignore minptime send 20 ms packets unless asked for 10.
        EXPECT_EQ(m.ptime, 10u);
        EXPECT_EQ(m.setup, Setup::ActPass);
        EXPECT_TRUE(m.rtcp_mux);
        EXPECT_EQ(m.fingerprint_algorithm, "sha-256");
        EXPECT_EQ(m.fingerprint, call.offerer.session.local_fingerprint());
        EXPECT_TRUE(m.mid_extension_id);
        EXPECT_FALSE(m.ice_ufrag.empty());
    }
    // A set drops duplicates, so nine entries prove that the mids differ.
    EXPECT_EQ(mids.size(), 9u);
    EXPECT_EQ(offer.media[0].mid, call.send_mid);
    EXPECT_EQ(offer.media[0].msid_stream, "station");
    EXPECT_EQ(offer.media[0].ssrcs.size(), 1u);
    ASSERT_EQ(offer.media[0].candidates.size(), 1u);
    EXPECT_EQ(offer.media[0].candidates[0].address, kOffererA);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(offer.media[i + 1].mid, call.slot_mids[i]);
}

TEST(Session, ConnectsAndCarriesAudioBothWays) {
    Call call;
    call.advance(1000ms);
    // Exactly one, so a repeated Connected event fails as well.
    ASSERT_EQ(call.offerer.connected, 1);
    ASSERT_EQ(call.answerer.connected, 1);
    call.advance(200ms, 10ms);
    ASSERT_GE(call.offerer.media.size(), 18u);
    ASSERT_GE(call.answerer.media.size(), 18u);
    // Arrival order, one frame per packet, timestamps 480 apart.
    for (const auto* list : {&call.offerer.media, &call.answerer.media}) {
        for (std::size_t i = 1; i < list->size(); ++i) {
            // A lost frame would show as a step of 960 and a reordered one as some other
            // difference, so this checks continuity too.
            EXPECT_EQ((*list)[i].timestamp - (*list)[i - 1].timestamp, 480u);
            EXPECT_EQ((*list)[i].payload.size(), 40u);
            EXPECT_EQ((*list)[i].clock_rate, 48000u);
        }
    }
    EXPECT_EQ(call.offerer.media[0].mid, call.slot_mids[0]);
    EXPECT_EQ(call.answerer.media[0].mid, call.send_mid);

    // Sender reports go out periodically and the peer takes them without complaint.
    call.from_offerer.clear();
    call.advance(2500ms, 10ms);
    // 200 is the RTCP packet type of a sender report. SRTCP leaves the start of the header
    // unencrypted, so it can be read from the datagram. RTP with payload type 111 has 111 or 239
    // in this byte, depending on the marker bit.
    auto reports =
        std::count_if(call.from_offerer.begin(), call.from_offerer.end(),
                      [](const Transmit& t) { return t.bytes.size() > 1 && t.bytes[1] == 200; });
    EXPECT_GE(reports, 2);
    EXPECT_EQ(call.answerer.session.drops().srtp, 0u);
    EXPECT_EQ(call.answerer.session.drops().malformed, 0u);
}

TEST(Session, ReceivedPacketsAreMappedBySsrcOrMid) {
    struct Case {
        const char* name;
        std::function<void(SessionDescription&)> edit;
        bool delivered;
    };
    // Section 1 of the answer belongs to slot_mids[0], the section on which the answerer sends, so
    // its ssrc and MID settings decide the outcome.
    const Case cases[] = {
        // Without the MID extension the answer's a=ssrc lines place the packets.
        {"by ssrc",
         [](SessionDescription& a) {
             for (auto& m : a.media) m.mid_extension_id.reset();
         },
         true},
        // The MID names the section even when the a=ssrc lines are stale: the source is
        // re-latched.
        {"by mid", [](SessionDescription& a) { a.media[1].ssrcs = {42}; }, true},
        {"neither",
         [](SessionDescription& a) {
             // With both clues gone the packets still arrive, but they can be tied to no section
             // and are counted as unknown_stream.
             for (auto& m : a.media) {
                 m.mid_extension_id.reset();
                 m.ssrcs.clear();
             }
         },
         false},
    };
    for (const Case& c : cases) {
        Call call(c.edit);
        call.advance(1000ms);
        call.advance(100ms, 10ms);
        if (c.delivered) {
            ASSERT_GE(call.offerer.media.size(), 9u) << c.name;
            EXPECT_EQ(call.offerer.media[0].mid, call.slot_mids[0]) << c.name;
        } else {
            EXPECT_TRUE(call.offerer.media.empty()) << c.name;
            EXPECT_GE(call.offerer.session.drops().unknown_stream, 9u) << c.name;
        }
    }
}

// In the unedited call the offer says actpass and the answerer chooses active, which makes it the
// client. This covers the reverse, and the offerer learns its role from the answer alone.
TEST(Session, DtlsRolesFollowTheSetupAttributes) {
    // An offer saying active makes our answerer the DTLS server and the offerer the client.
    Call call({}, [](SessionDescription& offer) {
        for (auto& m : offer.media) m.setup = Setup::Active;
    });
    call.advance(1000ms);
    EXPECT_EQ(call.offerer.connected, 1);
    EXPECT_EQ(call.answerer.connected, 1);
    call.advance(100ms, 10ms);
    EXPECT_GE(call.answerer.media.size(), 9u);
    EXPECT_GE(call.offerer.media.size(), 9u);
}

TEST(Session, LostHandshakeDatagramsAreRetransmittedOnTheCallersClock) {
    Call call;
    int dtls_seen = 0, ice_seen = 0;
    // The first ICE check and the first two DTLS datagrams are lost.
    call.lose = [&](const Transmit& t) {
        // The first byte tells the protocols apart: 0 to 3 is STUN and 22 a DTLS handshake record.
        // The counters cover both directions, since lose() sees the datagrams of both sides.
        if (t.bytes[0] <= 3) return ice_seen++ == 0;
        if (t.bytes[0] == 22) return dtls_seen++ < 2;
        return false;
    };
    // Too short for the lost handshake datagrams to have been sent again, so the offerer must
    // still be waiting. The next advance gives the timers room to recover.
    call.advance(400ms);
    EXPECT_EQ(call.offerer.connected, 0);
    call.advance(3000ms);
    EXPECT_EQ(call.offerer.connected, 1);
    EXPECT_EQ(call.answerer.connected, 1);
}

TEST(Session, FingerprintMismatchNeverConnects) {
    Call call([](SessionDescription& answer) {
        // Changes one hex digit and keeps the form valid, so the answer is accepted and the
        // mismatch appears only in the handshake. For example, "3F:..." becomes "AF:...".
        for (auto& m : answer.media) m.fingerprint[0] = m.fingerprint[0] == 'A' ? 'B' : 'A';
    });
    // Audio is written throughout, so any that got past the failed check would show up in the
    // media lists.
    call.advance(5000ms, 10ms);
    EXPECT_EQ(call.offerer.connected, 0);
    EXPECT_TRUE(call.offerer.media.empty());
    EXPECT_TRUE(call.answerer.media.empty());
    EXPECT_FALSE(call.offerer.session.is_alive());
    bool failed = false;
    for (const Event& e : call.offerer.events)
        if (auto* f = std::get_if<event::Failed>(&e))
            failed = f->reason == "dtls: peer certificate does not match the fingerprint";
    EXPECT_TRUE(failed);
}

TEST(Session, CandidateSwitchKeepsMediaFlowing) {
    Call call;
    call.advance(1000ms, 10ms);
    ASSERT_EQ(call.offerer.connected, 1);
    // The old address goes before the new one is added, with no clock step in between, so the
    // session briefly has no local candidate.
    call.offerer.session.remove_local_candidate(kOffererA);
    ASSERT_TRUE(call.offerer.session.add_local_candidate(kOffererB));
    auto before = call.answerer.media.size();
    // Cleared after the change, so the source check below covers only datagrams sent since then.
    call.from_offerer.clear();
    call.advance(500ms, 10ms);
    // 500 ms sends 51 frames, so at most six may be missing because of the switch.
    EXPECT_GE(call.answerer.media.size(), before + 45);
    // A pair holds the local address first and the remote one second, so the offerer's new address
    // is first here and second at the answerer.
    EXPECT_EQ(call.offerer.session.selected_pair()->first, kOffererB);
    EXPECT_EQ(call.answerer.session.selected_pair()->second, kOffererB);
    for (const Transmit& t : call.from_offerer) EXPECT_EQ(t.source, kOffererB);
    // Still one: changing the path must not report a new connection.
    EXPECT_EQ(call.offerer.connected, 1);
    EXPECT_EQ(call.answerer.connected, 1);
    // A late packet arriving on the withdrawn candidate is still taken.
    auto offerer_before = call.offerer.media.size();
    // Sends RTP and RTCP (first byte 128 or more) to the withdrawn address instead. Returning true
    // then stops drain() from delivering the same packet a second time; STUN and DTLS pass
    // unchanged.
    call.lose = [&](const Transmit& t) {
        if (t.destination != kOffererB || t.bytes[0] < 128) return false;
        EXPECT_TRUE(call.offerer.session.handle_input({call.now, t.source, kOffererA, t.bytes}));
        return true;
    };
    call.advance(100ms, 10ms);
    EXPECT_GE(call.offerer.media.size(), offerer_before + 9);
}

TEST(Session, ConsentLossReportsDisconnectedThenConnected) {
    Call call;
    call.advance(1000ms);
    // Removes the states reported during setup, so the list below holds only the changes caused by
    // the outage.
    call.offerer.events.clear();
    call.lose = [](const Transmit&) { return true; };
    call.advance(4000ms);
    call.lose = [](const Transmit&) { return false; };
    call.advance(2000ms);
    std::vector<IceConnectionState> states;
    for (const Event& e : call.offerer.events)
        if (auto* s = std::get_if<event::IceState>(&e)) states.push_back(s->state);
    // Compares the full list, so a repeated or additional state fails too.
    EXPECT_EQ(states,
              (std::vector{IceConnectionState::Disconnected, IceConnectionState::Connected}));
    EXPECT_EQ(call.offerer.connected, 1);
}

TEST(Session, JunkNeverEndsTheSession) {
    Call call;
    call.advance(1000ms);
    // A fixed seed gives the same junk on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> junk(static_cast<std::size_t>(byte(rng)) + 1);
        for (auto& b : junk) b = static_cast<std::uint8_t>(byte(rng));
        // Lead with each demultiplexing range in turn (STUN, DTLS, RTP/RTCP).
        const std::uint8_t leads[] = {0, 1, 22, 23, 128, 144, 200};
        junk[0] = leads[i % 7];
        if (junk.size() >= 8 && i % 2 == 0) {
            // The STUN magic cookie. With it, junk that leads with 0 or 1 looks like STUN and gets
            // further into the decoder than random bytes would.
            junk[4] = 0x21, junk[5] = 0x12, junk[6] = 0xA4, junk[7] = 0x42;
        }
        // One datagram in three comes from an address that is no candidate of the peer; the others
        // carry the peer's real address and so reach the later checks.
        SocketAddr from = i % 3 == 0 ? *SocketAddr::parse("127.0.0.9:9") : kAnswerer;
        // Junk is dropped and counted, not returned as an error.
        EXPECT_TRUE(call.offerer.session.handle_input({call.now, from, kOffererA, junk}));
        EXPECT_TRUE(call.answerer.session.handle_input({call.now, kOffererA, kAnswerer, junk}));
    }
    const DropCounters& d = call.offerer.session.drops();
    EXPECT_GT(d.unknown_source, 0u);
    // Summed, because the random bytes decide which of these counters a datagram ends up in.
    EXPECT_GT(d.srtp + d.malformed + d.unauthenticated, 0u);
    call.advance(300ms, 10ms);
    EXPECT_TRUE(call.offerer.session.is_alive());
    EXPECT_TRUE(call.answerer.session.is_alive());
    EXPECT_GE(call.answerer.media.size(), 25u);
}

TEST(Session, BadAnswersAreRefusedWithAText) {
    struct Case {
        const char* name;
        std::function<void(SessionDescription&)> edit;
    };
    // The edits are made after parsing, so the refusal has to come from accept_answer(). actpass
    // is only meaningful in an offer: an answer has to settle on one role.
    const Case cases[] = {
        {"section missing", [](SessionDescription& a) { a.media.pop_back(); }},
        {"mid changed", [](SessionDescription& a) { a.media[3].mid = "x"; }},
        {"actpass", [](SessionDescription& a) { a.media[0].setup = Setup::ActPass; }},
        {"no credentials", [](SessionDescription& a) { a.media[0].ice_pwd.clear(); }},
        {"no fingerprint", [](SessionDescription& a) { a.media[0].fingerprint.clear(); }},
        {"no opus", [](SessionDescription& a) { a.media[1].codecs[0].name = "PCMU"; }},
    };
    for (const Case& c : cases) {
        // A new pair for each case, so that one refusal cannot influence the next.
        Session offerer = *Session::create({}, {});
        (void)offerer.add_send_section("station");
        for (int i = 0; i < 8; ++i) (void)offerer.add_recv_section();
        auto offer = *offerer.create_offer();
        Session answerer = *Session::create({}, {});
        auto answer = *SessionDescription::parse(
            *answerer.accept_offer(*SessionDescription::parse(offer.sdp)));
        c.edit(answer);
        auto r = offerer.accept_answer(offer.pending, answer);
        EXPECT_FALSE(r) << c.name;
        if (!r) {
            EXPECT_FALSE(r.error().text.empty()) << c.name;
        }
    }
    Session offerer = *Session::create({}, {});
    (void)offerer.add_recv_section();
    auto offer = *offerer.create_offer();
    // The id belongs to no outstanding offer. The offer made above stays open, which is why the
    // second create_offer() is refused as well.
    EXPECT_FALSE(offerer.accept_answer(PendingOffer{offer.pending.id + 1}, {}));
    EXPECT_FALSE(offerer.create_offer());
}

TEST(Session, AnswererRefusesBadOffersAndRejectsSectionsWithoutOpus) {
    Session offerer = *Session::create({}, {});
    (void)offerer.add_send_section("station");
    (void)offerer.add_recv_section();
    auto offer = *SessionDescription::parse(offerer.create_offer()->sdp);

    struct Case {
        const char* name;
        std::function<void(SessionDescription&)> edit;
    };
    const Case cases[] = {
        {"no sections", [](SessionDescription& o) { o.media.clear(); }},
        {"no ufrag", [](SessionDescription& o) { o.media[0].ice_ufrag.clear(); }},
        {"sha-1 fingerprint",
         [](SessionDescription& o) { o.media[0].fingerprint_algorithm = "sha-1"; }},
        {"no setup", [](SessionDescription& o) { o.media[0].setup.reset(); }},
    };
    for (const Case& c : cases) {
        // Works on a copy, so each case has just one fault.
        auto bad = offer;
        c.edit(bad);
        Session answerer = *Session::create({}, {});
        EXPECT_FALSE(answerer.accept_offer(bad)) << c.name;
    }

    auto pcmu_only = offer;
    // Only the second section loses Opus. The offer as a whole must still be accepted, with that
    // section alone refused.
    pcmu_only.media[1].codecs = {Codec{0, "PCMU", 8000, 1, ""}};
    Session answerer = *Session::create({}, {});
    auto answer = answerer.accept_offer(pcmu_only);
    ASSERT_TRUE(answer) << answer.error().text;
    auto parsed = *SessionDescription::parse(*answer);
    ASSERT_EQ(parsed.media.size(), 2u);
    EXPECT_TRUE(parsed.ice_lite);
    // The offer said actpass, so the answerer chooses, and it takes the active role.
    EXPECT_EQ(parsed.media[0].setup, Setup::Active);
    // The direction is mirrored: what the offerer only sends, the answerer only receives.
    EXPECT_EQ(parsed.media[0].direction, Direction::RecvOnly);
    EXPECT_NE(parsed.media[0].port, 0);
    // Port 0 is how SDP refuses a section. It keeps its place in the list, so sections still match
    // up by index.
    EXPECT_EQ(parsed.media[1].port, 0);
    // The answerer only receives on this section, so writing to it must fail.
    EXPECT_FALSE(answerer.write_audio(parsed.media[0].mid, 0, std::vector<std::uint8_t>(3), {}));
}

TEST(Session, RecognisesItsDatagramKinds) {
    auto with_lead = [](std::uint8_t lead, std::size_t size) {
        std::vector<std::uint8_t> b(size, 0);
        b[0] = lead;
        // The cookie is set for each lead byte, since only STUN looks at it. This leaves the lead
        // byte and the size to decide the result.
        if (size >= 8) b[4] = 0x21, b[5] = 0x12, b[6] = 0xA4, b[7] = 0x42;
        return b;
    };
    struct Case {
        std::uint8_t lead;
        std::size_t size;
        bool accepted;
    };
    // The sizes lie around the header lengths: a STUN header has 20 bytes, so 19 is refused, and a
    // fixed RTP header has 12, so 12 passes and 8 does not.
    const Case cases[] = {
        {0, 20, true},     // STUN
        {0, 19, false},    // too short for STUN
        {22, 40, true},    // DTLS handshake
        {23, 40, true},    // DTLS application data
        {128, 40, true},   // RTP
        {144, 12, true},   // RTP with extension
        {64, 40, false},   // unused range
        {8, 40, false},    // path probes and the like lead with other bytes
        {200, 8, false},   // too short for RTP
        {255, 40, false},  // beyond RTP
    };
    // Called without a session, so a datagram can be sorted before one exists.
    for (const Case& c : cases)
        EXPECT_EQ(Session::accepts(with_lead(c.lead, c.size)), c.accepted)
            << int(c.lead) << "/" << c.size;
}

}  // namespace
}  // namespace rtc

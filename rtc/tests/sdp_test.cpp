/*
 * Checks the SDP reader and writer by passing structures and literal text through
 * SessionDescription::parse and to_string and comparing what comes out. sample() builds a
 * two-section description by hand for the full equality round trip, while the other tests start
 * from text, so a mistake shared by reader and writer can still show. Results are tested before
 * they are dereferenced, because parse returns either a value or an error text. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "rtc/sdp.hpp"

namespace rtc {
namespace {

// Section 0 sends and carries msid, ssrc, cname and candidates; section 1 receives and leaves
// those at their defaults. One comparison therefore covers optional attributes both present and
// absent.
SessionDescription sample() {
    SessionDescription d;
    d.session_id = 4611731400430051336u;
    // These have to match the mids that the loop makes from i, "0" and "1".
    d.bundle = {"0", "1"};
    for (int i = 0; i < 2; ++i) {
        MediaSection m;
        m.mid = std::to_string(i);
        m.direction = i == 0 ? Direction::SendOnly : Direction::RecvOnly;
        m.codecs = {Codec{111, "opus", 48000, 2, "minptime=10;useinbandfec=1"}};
        m.ptime = 10;
        m.mid_extension_id = 1;
        m.rtcp_mux = true;
        m.ice_ufrag = "ufrag";
        m.ice_pwd = "passwordpasswordpassword";
        m.fingerprint_algorithm = "sha-256";
        m.fingerprint = "AB:CD:EF";
        m.setup = Setup::ActPass;
        if (i == 0) {
            m.msid_stream = "station";
            m.msid_track = "track";
            m.ssrcs = {123456789};
            m.cname = "cname";
            m.candidates.push_back(IceCandidate{"1", 1, "udp", 2130706431,
                                                *SocketAddr::parse("192.168.1.20:50000"), "host"});
            // The brackets belong to the SocketAddr text form. A candidate line has the bare
            // address and the port as separate fields.
            m.candidates.push_back(
                IceCandidate{"2", 1, "udp", 2130706430, *SocketAddr::parse("[::1]:50001"), "host"});
            m.end_of_candidates = true;
        }
        d.media.push_back(m);
    }
    return d;
}

TEST(Sdp, WriteThenParseGivesTheSameDescription) {
    SessionDescription d = sample();
    auto back = SessionDescription::parse(d.to_string());
    ASSERT_TRUE(back) << back.error().text;
    // Compares the whole structure, so a field lost on the way is noticed only if sample() gives
    // it a value other than the default.
    EXPECT_EQ(*back, d);
}

TEST(Sdp, AStaticPayloadTypeWithoutRtpmapWritesBackWithoutOne) {
    // Payload type 0 has a fixed meaning in the RTP audio profile, so it may stand without an
    // rtpmap, unlike 111 in the malformed cases below.
    const char* text = "v=0\r\nm=audio 9 RTP/AVP 0\r\na=mid:0\r\n";
    auto d = SessionDescription::parse(text);
    ASSERT_TRUE(d) << d.error().text;
    auto back = SessionDescription::parse(d->to_string());
    ASSERT_TRUE(back) << back.error().text << "\n" << d->to_string();
    EXPECT_EQ(*back, *d);
}

TEST(Sdp, SessionLevelTransportAppliesToEverySection) {
    // Attributes ahead of the first m= line are session level. The text also varies its form: one
    // line ends in a bare \n, SHA-256 and UDP are in capitals, and the candidate has an extra pair
    // after its type.
    const char* text =
        "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-lite\r\n"
        "a=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:SHA-256 01:02\r\na=setup:active\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=rtpmap:111 opus/48000/2\r\n"
        "a=candidate:1 1 UDP 5 10.0.0.1 7000 typ host generation 0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:b\r\na=ice-ufrag:own\r\n"
        "a=rtpmap:111 opus/48000/2\r\n";
    auto d = SessionDescription::parse(text);
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_TRUE(d->ice_lite);
    ASSERT_EQ(d->media.size(), 2u);
    EXPECT_EQ(d->media[0].ice_ufrag, "uf");
    // Inheritance works per attribute: section b replaces the ufrag with "own" but still takes
    // "pw" from the session level.
    EXPECT_EQ(d->media[1].ice_ufrag, "own");
    EXPECT_EQ(d->media[1].ice_pwd, "pw");
    EXPECT_EQ(d->media[1].fingerprint_algorithm, "sha-256");
    EXPECT_EQ(d->media[1].setup, Setup::Active);
    ASSERT_EQ(d->media[0].candidates.size(), 1u);
    EXPECT_EQ(d->media[0].candidates[0].address.to_string(), "10.0.0.1:7000");
    EXPECT_EQ(d->media[0].candidates[0].transport, "udp");
}

TEST(Sdp, MalformedDescriptionsGiveAnErrorText) {
    // m names payload type 111, which needs an rtpmap; head + m alone is itself one of the cases.
    const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    const std::string m = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
    struct Case {
        const char* name;
        std::string text;
    };
    // The numeric cases step outside a field's range: 99999999999 does not fit in 32 bits, 99999
    // and 70000 exceed the largest port, 65535, and 300 exceeds the largest payload type, 127.
    const Case cases[] = {
        {"empty", ""},
        {"no version", "o=- 1 1 IN IP4 0.0.0.0\r\n"},
        {"zero clock rate", head + m + "a=rtpmap:111 opus/0/2\r\n"},
        {"clock rate not a number", head + m + "a=rtpmap:111 opus/abc/2\r\n"},
        {"huge clock rate", head + m + "a=rtpmap:111 opus/99999999999/2\r\n"},
        {"zero channels", head + m + "a=rtpmap:111 opus/48000/0\r\n"},
        {"rtpmap without format", head + m + "a=rtpmap:100 opus/48000/2\r\n"},
        {"dynamic format without rtpmap", head + m},
        {"bad port", head + "m=audio 99999 UDP/TLS/RTP/SAVPF 111\r\n"},
        {"bad payload type", head + "m=audio 9 UDP/TLS/RTP/SAVPF 300\r\n"},
        {"short candidate", head + m + "a=candidate:1 1 udp 5 10.0.0.1\r\n"},
        {"candidate port", head + m + "a=candidate:1 1 udp 5 10.0.0.1 70000 typ host\r\n"},
        {"candidate address", head + m + "a=candidate:1 1 udp 5 10.0.0.999 7 typ host\r\n"},
        {"bad setup", head + "a=setup:sideways\r\n"},
        {"bad fingerprint", head + "a=fingerprint:sha-256\r\n"},
        {"no equals", head + "garbage\r\n"},
        {"bad ssrc", head + m + "a=rtpmap:111 opus/48000/2\r\na=ssrc:x cname:y\r\n"},
        {"mid extension id", head + m + "a=extmap:0 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"},
    };
    for (const Case& c : cases) {
        auto r = SessionDescription::parse(c.text);
        EXPECT_FALSE(r) << c.name;
        if (!r) {
            EXPECT_FALSE(r.error().text.empty()) << c.name;
        }
    }
}

TEST(Sdp, CandidateLineRoundTrip) {
    // The input is the attribute value without the "candidate:" prefix, and to_sdp() gives back
    // the same form.
    auto c = IceCandidate::parse("abc 1 udp 2130706431 127.0.0.1 5000 typ host");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->to_sdp(), "abc 1 udp 2130706431 127.0.0.1 5000 typ host");
    auto v6 = IceCandidate::parse("x 1 udp 1 fe80::1 5 typ srflx raddr 0.0.0.0 rport 0");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->address.is_v6());
    EXPECT_EQ(v6->type, "srflx");
}

}  // namespace
}  // namespace rtc

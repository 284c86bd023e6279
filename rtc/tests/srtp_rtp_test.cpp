/*
 * Tests SRTP protection and the RTP and RTCP byte formats on packets made in memory. keys() and
 * packet() produce fixed inputs from which expected values can be worked out by hand. The SRTP
 * tests pass packets between two contexts with mirrored keys; the RTP tests cover headers, damaged
 * packets, timestamp extension and loss reports.
 */
#include <gtest/gtest.h>

#include "rtp.hpp"
#include "srtp.hpp"

namespace rtc {
namespace {

// Fills the two directions with different bytes. flip swaps them for the other end, since one
// side's local key has to be its peer's remote key.
dtls::SrtpKeys keys(dtls::SrtpProfile profile, bool flip) {
    // Master key and salt together: 16 + 12 bytes for AES-GCM and 16 + 14 for AES-CM.
    std::size_t n = profile == dtls::SrtpProfile::AeadAes128Gcm ? 28 : 30;
    dtls::SrtpKeys k{profile, std::vector<std::uint8_t>(n, 1), std::vector<std::uint8_t>(n, 2)};
    if (flip) std::swap(k.local, k.remote);
    return k;
}

// Timestamp and payload follow from seq: packet(5) has timestamp 4800 and 80 bytes of value 5. The
// MID "3" is written under extension id 1.
std::vector<std::uint8_t> packet(std::uint16_t seq) {
    rtp::Header h{111, false, seq, 960u * seq, 0x11223344, "3", 0, 0};
    std::vector<std::uint8_t> payload(80, static_cast<std::uint8_t>(seq));
    return rtp::write(h, 1, payload);
}

TEST(Srtp, RoundTripAndReplayForBothProfiles) {
    for (auto profile : {dtls::SrtpProfile::Aes128CmSha1_80, dtls::SrtpProfile::AeadAes128Gcm}) {
        auto a = std::move(*srtp::Context::create(keys(profile, false)));
        auto b = std::move(*srtp::Context::create(keys(profile, true)));
        auto plain = packet(7);
        auto p = plain;
        ASSERT_TRUE(a->protect_rtp(p));
        EXPECT_GT(p.size(), plain.size());
        // Copied while still protected, because unprotect_rtp() changes its argument in place.
        auto replay = p;
        ASSERT_TRUE(b->unprotect_rtp(p));
        EXPECT_EQ(p, plain);
        EXPECT_FALSE(b->unprotect_rtp(replay)) << "a replayed packet must be refused";

        auto tampered = packet(8);
        ASSERT_TRUE(a->protect_rtp(tampered));
        // Sequence 8 is new to b, so the refusal comes from the authentication check and not from
        // replay protection.
        tampered[20] ^= 1;
        EXPECT_FALSE(b->unprotect_rtp(tampered));

        auto rtcp = rtp::receiver_report(0x55667788, {}, "cname");
        auto plain_rtcp = rtcp;
        ASSERT_TRUE(a->protect_rtcp(rtcp));
        ASSERT_TRUE(b->unprotect_rtcp(rtcp));
        EXPECT_EQ(rtcp, plain_rtcp);
    }
}

TEST(Srtp, WrongKeyLengthIsAnError) {
    // 28 bytes is the length for the GCM profile; this one needs 30.
    dtls::SrtpKeys k{dtls::SrtpProfile::Aes128CmSha1_80, std::vector<std::uint8_t>(28, 1),
                     std::vector<std::uint8_t>(28, 2)};
    EXPECT_FALSE(srtp::Context::create(k));
}

TEST(Rtp, WriteParseWithMidExtension) {
    auto bytes = packet(5);
    auto h = rtp::parse(bytes, 1);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->mid, "3");
    EXPECT_EQ(h->sequence, 5);
    EXPECT_EQ(h->timestamp, 4800u);
    EXPECT_EQ(h->ssrc, 0x11223344u);
    EXPECT_EQ(h->payload_size, 80u);
    EXPECT_EQ(bytes[h->payload_offset], 5);
    // Under another extension id the packet is still valid, and the MID is simply empty.
    EXPECT_EQ(rtp::parse(bytes, 2)->mid, "");
    EXPECT_FALSE(rtp::is_rtcp(bytes));
    EXPECT_TRUE(rtp::is_rtcp(rtp::receiver_report(1, {}, "x")));
}

TEST(Rtp, MalformedPacketsAreErrors) {
    auto base = packet(1);
    // One byte short of the fixed 12-byte RTP header.
    auto short_packet = std::vector<std::uint8_t>(base.begin(), base.begin() + 11);
    auto bad_csrc = base;
    // Claims 15 CSRC entries, so the header would need 12 + 60 = 72 bytes, and only 40 are kept.
    bad_csrc[0] |= 0x0F;
    bad_csrc.resize(40);
    auto bad_ext = base;
    bad_ext[15] = 0x40;  // extension length far past the end
    auto bad_pad = base;
    // Sets the padding flag; the last byte then claims 255 bytes of padding, more than the packet
    // holds.
    bad_pad[0] |= 0x20;
    bad_pad.back() = 0xFF;
    for (const auto& b : {short_packet, bad_csrc, bad_ext, bad_pad}) EXPECT_FALSE(rtp::parse(b, 1));
}

TEST(Rtp, TimestampsExtendAcrossWrapAround) {
    rtp::TimestampUnwrapper u;
    EXPECT_EQ(u.extend(0xFFFFF000u), 0xFFFFF000u);
    // 0x1400 ticks ahead across the 32-bit limit, so the upper half goes up by one.
    EXPECT_EQ(u.extend(0x00000400u), 0x100000400u);
    EXPECT_EQ(u.extend(0xFFFFFF00u), 0xFFFFFF00u);  // late packet from before the wrap
    EXPECT_EQ(u.extend(0x00000800u), 0x100000800u);
}

TEST(Rtp, ReportBlockCountsLoss) {
    rtp::ReceiveStats s;
    // Sequence 0 is missing across the wrap.
    for (std::uint16_t seq : std::initializer_list<std::uint16_t>{65534, 65535, 1, 2})
        s.on_packet(seq, 0, 0);
    // Extended, the last sequence 2 is 65538. From 65534 that makes five expected packets with
    // four received, so the fraction is 256 / 5 = 51.
    auto block = s.report_block(9, 0, 0);
    ASSERT_EQ(block.size(), 24u);
    EXPECT_EQ(block[4], 256 / 5);              // fraction lost: 1 of 5
    EXPECT_EQ(block[7], 1);                    // cumulative lost
    EXPECT_EQ(block[10] << 8 | block[11], 2);  // highest sequence
    EXPECT_EQ(block[8] << 8 | block[9], 1);    // one cycle
    auto sr = rtp::sender_report(9, 0x0102030405060708u, 1, 2, 3, {block}, "cname");
    auto summary = rtp::parse_rtcp(sr);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->sender_reports.size(), 1u);
    // The middle 32 bits of the 64-bit NTP time: 0x0102 and 0x0708 are cut off.
    EXPECT_EQ(summary->sender_reports[0].ntp_middle, 0x03040506u);
    // One byte less than the length in the RTCP header promises.
    sr.resize(sr.size() - 1);
    EXPECT_FALSE(rtp::parse_rtcp(sr));
}

}  // namespace
}  // namespace rtc

/*
 * Checks the STUN codec against the published RFC 5769 messages and against its own output.
 * Decoding and the password check are separate steps: decode() needs no password and reports that
 * an integrity attribute is present, while check_integrity() verifies it over the raw bytes. The
 * remaining tests damage a known good message in one place at a time, or check how STUN is told
 * apart from other datagrams.
 */
#include <gtest/gtest.h>

#include "stun.hpp"
#include "test_util.hpp"

namespace rtc::stun {
namespace {

using test::from_hex;

// RFC 5769 section 2.1, 2.2 and 2.3.
const auto kRequest = from_hex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e7400240004"
    "6e0001ff80290008932ff9b151263b36000600096576746a3a68367659202020000800149aeaa70cbfd8cb56"
    "781ef2b5b2d3f249c1b571a280280004e57a3bcf");
const auto kResponseV4 = from_hex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000080001a147"
    "e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96");
const auto kResponseV6 = from_hex(
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000140002a147"
    "0113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c8292c275bfe3ed4180280004"
    "c8fb0b4c");
// The password shared by the three messages above; it keys their integrity HMAC.
constexpr std::string_view kPassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(Stun, DecodesRfc5769Request) {
    auto m = decode(kRequest);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->cls, Class::Request);
    EXPECT_EQ(m->method, kBinding);
    EXPECT_EQ(m->username, "evtj:h6vY");
    EXPECT_EQ(m->software, "STUN test client");
    EXPECT_EQ(m->priority, 0x6e0001ffu);
    EXPECT_EQ(m->ice_controlled, 0x932ff9b151263b36u);
    EXPECT_TRUE(m->has_integrity);
    EXPECT_TRUE(m->has_fingerprint);
    EXPECT_TRUE(check_integrity(kRequest, kPassword));
    EXPECT_FALSE(check_integrity(kRequest, "wrong password"));
}

TEST(Stun, DecodesRfc5769Responses) {
    struct Case {
        // A reference is enough, as both vectors live at namespace scope.
        const std::vector<std::uint8_t>& bytes;
        std::string address;
    };
    for (const Case& c : {Case{kResponseV4, "192.0.2.1:32853"},
                          Case{kResponseV6, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}}) {
        auto m = decode(c.bytes);
        ASSERT_TRUE(m) << m.error().text;
        EXPECT_EQ(m->cls, Class::Success);
        ASSERT_TRUE(m->xor_mapped_address);
        // Port and address are stored XORed with the magic cookie. The port bytes a147 XOR 2112
        // give 8055, which is 32853; for IPv6 the transaction id is mixed into the address as
        // well.
        EXPECT_EQ(m->xor_mapped_address->to_string(), c.address);
        EXPECT_TRUE(check_integrity(c.bytes, kPassword));
    }
}

TEST(Stun, EncodeReproducesRfc5769Response) {
    Message m;
    m.cls = Class::Success;
    // The transaction id of kResponseV4, needed for the headers to match.
    m.transaction = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
    m.software = "test vector";
    m.xor_mapped_address = SocketAddr::parse("192.0.2.1:32853");
    auto bytes = encode(m, kPassword);
    // Asserted first, because the comparisons below would otherwise read past a shorter buffer.
    ASSERT_EQ(bytes.size(), kResponseV4.size());
    // Header, SOFTWARE value and XOR-MAPPED-ADDRESS match byte for byte; the vector pads
    // SOFTWARE with a blank where we pad with zero, so the HMAC that follows differs.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 35, kResponseV4.begin()));
    // Byte 35 is the one padding byte: 20 of header, 4 of attribute header and 11 of text come
    // before it. The address attribute then takes 12 bytes, 36 to 47.
    EXPECT_TRUE(std::equal(bytes.begin() + 36, bytes.begin() + 48, kResponseV4.begin() + 36));
    EXPECT_TRUE(check_integrity(bytes, kPassword));
}

TEST(Stun, RoundTripWithIntegrityAndFingerprint) {
    Message m;
    m.transaction = random_transaction();
    m.username = "abcd:efgh";
    m.priority = 12345;
    m.use_candidate = true;
    m.ice_controlling = 0x0102030405060708u;
    auto bytes = encode(m, "secret");
    auto back = decode(bytes);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->username, m.username);
    EXPECT_EQ(back->priority, m.priority);
    EXPECT_TRUE(back->use_candidate);
    EXPECT_EQ(back->ice_controlling, m.ice_controlling);
    EXPECT_EQ(back->transaction, m.transaction);
    EXPECT_TRUE(check_integrity(bytes, "secret"));
    // Differs in the case of one letter, so the key must be compared exactly.
    EXPECT_FALSE(check_integrity(bytes, "secreT"));
}

TEST(Stun, RejectsDamagedMessages) {
    auto flipped = kRequest;
    flipped[30] ^= 1;  // inside SOFTWARE: fingerprint no longer matches
    auto truncated = kRequest;
    // The header still announces 88 bytes after itself, but only 84 remain.
    truncated.resize(truncated.size() - 4);
    auto bad_length = kRequest;
    // Raises the announced length from 88 to 92 while the data stays the same.
    bad_length[3] = 0x5c;
    auto bad_attr = kRequest;
    // The high byte of the first attribute's length: 0x0010 becomes 0x7f10.
    bad_attr[22] = 0x7f;  // SOFTWARE claims a length past the end
    for (const auto& bytes : {flipped, truncated, bad_length, bad_attr}) {
        EXPECT_FALSE(decode(bytes));
    }
    // Shorter than the 20-byte header, so the answer has to be false without reading further.
    EXPECT_FALSE(check_integrity(std::vector<std::uint8_t>(kRequest.begin(), kRequest.begin() + 19),
                                 kPassword));
}

TEST(Stun, RecognisesStunAmongOtherDatagrams) {
    EXPECT_TRUE(looks_like_stun(kRequest));
    std::vector<std::uint8_t> dtls(kRequest);
    // The cookie and length stay valid, so the first byte alone has to rule this out.
    dtls[0] = 22;
    EXPECT_FALSE(looks_like_stun(dtls));
    EXPECT_FALSE(looks_like_stun(std::vector<std::uint8_t>(10, 0)));
}

}  // namespace
}  // namespace rtc::stun

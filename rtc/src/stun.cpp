/*
 * Builds and parses STUN messages for ICE, and computes the checksums that protect them. encode
 * writes the header and the attributes, then appends the integrity HMAC and the fingerprint CRC
 * last, because each covers the bytes before it. decode reverses this and checks the structure and
 * the fingerprint, but it has no key: a caller that needs authentication must pass the same raw
 * bytes to check_integrity. looks_like_stun is a cheap first test that doesn't replace the checks
 * in decode. Apart from the CRC table, which is built once, the functions keep no state between
 * calls.
 */
#include "stun.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <cstring>

#include "bytes.hpp"
#include "entropy/entropy.hpp"

namespace rtc::stun {
namespace {

using bytes::get16;
using bytes::get32;
using bytes::get64;
using bytes::put16;
using bytes::put32;
using bytes::put64;

// The enum is unscoped so that its values convert to the 16-bit type in put_attr and serve as case
// labels in decode. Types with the top bit set (0x8000 and up) are those a STUN receiver may
// ignore when it doesn't know them.
enum Attr : std::uint16_t {
    kUsername = 0x0006,
    kMessageIntegrity = 0x0008,
    kErrorCode = 0x0009,
    kXorMappedAddress = 0x0020,
    kPriority = 0x0024,
    kUseCandidate = 0x0025,
    kSoftware = 0x8022,
    kFingerprint = 0x8028,
    kIceControlled = 0x8029,
    kIceControlling = 0x802A,
};

// XORed into the CRC by both encode and decode; changing it on one side makes each fingerprint
// mismatch.
constexpr std::uint32_t kFingerprintXor = 0x5354554E;
// Two bytes of type, two of length, four of cookie and twelve of transaction ID. The length field
// of a message doesn't count these 20 bytes.
constexpr std::size_t kHeader = 20;

// Overwrites two bytes already in the buffer, high byte first, so at + 1 must be below out.size().
void set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

// The length field holds the unpadded size, while zeros fill the value up to a multiple of four: a
// 5-byte value is written with length 5 and three zeros. Padding by the size of the whole buffer
// works only because out starts the call aligned to four bytes.
void put_attr(std::vector<std::uint8_t>& out, std::uint16_t type, const void* data,
              std::size_t len) {
    put16(out, type);
    put16(out, static_cast<std::uint16_t>(len));
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + len);
    while (out.size() % 4 != 0) out.push_back(0);
}

// The two class bits sit between the method bits, at positions 4 and 8. Method 1 with class value
// 2 gives 0x0001 | 0x0100 = 0x0101; decode undoes the same shifts.
std::uint16_t message_type(Class cls, std::uint16_t method) {
    auto c = static_cast<std::uint16_t>(cls);
    return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) |
                                      ((method & 0x0F80) << 2) | ((c & 1) << 4) | ((c & 2) << 7));
}

std::array<std::uint8_t, 20> hmac_sha1(std::string_view key, const std::uint8_t* data,
                                       std::size_t len) {
    std::array<std::uint8_t, 20> mac{};
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, len, mac.data(), &mac_len);
    return mac;
}

// Finds the offset of the first attribute of a type, walking the attribute list.
std::optional<std::size_t> find_attr(std::span<const std::uint8_t> b, std::uint16_t type) {
    std::size_t at = kHeader;
    while (at + 4 <= b.size()) {
        std::uint16_t t = get16(&b[at]);
        std::size_t len = get16(&b[at + 2]);
        if (t == type) return at;
        at += 4 + ((len + 3) & ~std::size_t{3});
    }
    return std::nullopt;
}

}  // namespace

// Reflected CRC-32, one table lookup per byte. The start value and the final inversion cancel out
// for empty input, which gives 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (auto b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

TransactionId random_transaction() {
    TransactionId t{};
    entropy::fill_or_abort(t);
    return t;
}

// The size test comes first so that the reads behind it stay in bounds. The length field is only
// tested for alignment here; decode also compares it with the real size.
bool looks_like_stun(std::span<const std::uint8_t> b) {
    return b.size() >= kHeader && b[0] <= 3 && get32(&b[4]) == kMagicCookie &&
           get16(&b[2]) % 4 == 0;
}

std::vector<std::uint8_t> encode(const Message& m, std::string_view integrity_key,
                                 bool fingerprint) {
    std::vector<std::uint8_t> out;
    out.reserve(128);
    put16(out, message_type(m.cls, m.method));
    // Placeholder for the length, which is patched once the attributes are written.
    put16(out, 0);
    put32(out, kMagicCookie);
    out.insert(out.end(), m.transaction.begin(), m.transaction.end());

    if (m.username) put_attr(out, kUsername, m.username->data(), m.username->size());
    if (m.software) put_attr(out, kSoftware, m.software->data(), m.software->size());
    if (m.error_code) {
        // The code is split into hundreds and remainder, so 487 is stored as 4 and 87.
        std::vector<std::uint8_t> v{0, 0, static_cast<std::uint8_t>(*m.error_code / 100),
                                    static_cast<std::uint8_t>(*m.error_code % 100)};
        v.insert(v.end(), m.error_reason.begin(), m.error_reason.end());
        put_attr(out, kErrorCode, v.data(), v.size());
    }
    if (m.xor_mapped_address) {
        const SocketAddr& a = *m.xor_mapped_address;
        std::vector<std::uint8_t> v;
        put16(v, a.is_v6() ? 2 : 1);
        put16(v, static_cast<std::uint16_t>(a.port() ^ (kMagicCookie >> 16)));
        // An IPv4 address uses only the first four mask bytes, from the cookie; IPv6 goes on into
        // the transaction ID, so the mask must be built from the ID of this same message.
        std::array<std::uint8_t, 16> mask{};
        for (int i = 0; i < 4; ++i)
            mask[i] = static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
        std::memcpy(mask.data() + 4, m.transaction.data(), 12);
        for (std::size_t i = 0; i < a.ip_size(); ++i)
            v.push_back(static_cast<std::uint8_t>(a.ip_bytes()[i] ^ mask[i]));
        put_attr(out, kXorMappedAddress, v.data(), v.size());
    }
    if (m.priority) {
        std::vector<std::uint8_t> v;
        put32(v, *m.priority);
        put_attr(out, kPriority, v.data(), v.size());
    }
    if (m.use_candidate) put_attr(out, kUseCandidate, nullptr, 0);
    if (m.ice_controlling) {
        std::vector<std::uint8_t> v;
        put64(v, *m.ice_controlling);
        put_attr(out, kIceControlling, v.data(), v.size());
    }
    if (m.ice_controlled) {
        std::vector<std::uint8_t> v;
        put64(v, *m.ice_controlled);
        put_attr(out, kIceControlled, v.data(), v.size());
    }
    if (!integrity_key.empty()) {
        // The length field covers MESSAGE-INTEGRITY itself while the HMAC is computed.
        set16(out, 2, static_cast<std::uint16_t>(out.size() - kHeader + 24));
        auto mac = hmac_sha1(integrity_key, out.data(), out.size());
        put_attr(out, kMessageIntegrity, mac.data(), mac.size());
    }
    if (fingerprint) {
        // The CRC covers the length field, so the field must already count the 8 bytes of the
        // fingerprint attribute. With no attributes but integrity, it goes from 24 to 44 - 20 + 8
        // = 32.
        set16(out, 2, static_cast<std::uint16_t>(out.size() - kHeader + 8));
        std::vector<std::uint8_t> v;
        put32(v, crc32(out) ^ kFingerprintXor);
        put_attr(out, kFingerprint, v.data(), v.size());
    }
    // Needed when neither integrity nor fingerprint was written, since the field still holds 0
    // then.
    set16(out, 2, static_cast<std::uint16_t>(out.size() - kHeader));
    return out;
}

// Any malformed known attribute fails the whole message, except those skipped after integrity. If
// an attribute is repeated before that point, the last one wins.
Result<Message> decode(std::span<const std::uint8_t> b) {
    if (b.size() < kHeader) return fail("stun: short message");
    if ((b[0] & 0xC0) != 0) return fail("stun: not a stun message");
    if (get32(&b[4]) != kMagicCookie) return fail("stun: bad magic cookie");
    std::size_t length = get16(&b[2]);
    // The match must be exact, so bytes trailing the message are refused as well as a cut-off one.
    if (length % 4 != 0 || kHeader + length != b.size()) return fail("stun: bad length");

    Message m;
    std::uint16_t type = get16(&b[0]);
    m.method = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) |
                                          ((type & 0x3E00) >> 2));
    m.cls = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
    std::memcpy(m.transaction.data(), &b[8], 12);

    std::size_t at = kHeader;
    bool after_integrity = false;
    while (at < b.size()) {
        if (at + 4 > b.size()) return fail("stun: truncated attribute");
        std::uint16_t t = get16(&b[at]);
        std::size_t len = get16(&b[at + 2]);
        const std::uint8_t* v = &b[at + 4];
        std::size_t padded = (len + 3) & ~std::size_t{3};
        // Tested with the padding included, before any case below reads the value.
        if (at + 4 + padded > b.size()) return fail("stun: truncated attribute");
        if (m.has_fingerprint) return fail("stun: attribute after fingerprint");
        if (after_integrity && t != kFingerprint) {
            at += 4 + padded;  // attributes after MESSAGE-INTEGRITY are ignored
            continue;
        }
        switch (t) {
            case kUsername:
                if (len > 513) return fail("stun: username too long");
                m.username = std::string(reinterpret_cast<const char*>(v), len);
                break;
            case kSoftware:
                m.software = std::string(reinterpret_cast<const char*>(v), len);
                break;
            case kErrorCode:
                if (len < 4) return fail("stun: bad error code");
                m.error_code = static_cast<std::uint16_t>((v[2] & 7) * 100 + v[3]);
                m.error_reason.assign(reinterpret_cast<const char*>(v + 4), len - 4);
                break;
            case kXorMappedAddress: {
                if (len < 4) return fail("stun: bad address");
                std::uint16_t port =
                    static_cast<std::uint16_t>(get16(v + 2) ^ (kMagicCookie >> 16));
                std::array<std::uint8_t, 16> mask{};
                for (int i = 0; i < 4; ++i)
                    mask[i] = static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
                std::memcpy(mask.data() + 4, m.transaction.data(), 12);
                if (v[1] == 1 && len == 8) {
                    std::array<std::uint8_t, 4> ip{};
                    for (int i = 0; i < 4; ++i) ip[i] = v[4 + i] ^ mask[i];
                    m.xor_mapped_address = SocketAddr::v4(ip, port);
                } else if (v[1] == 2 && len == 20) {
                    std::array<std::uint8_t, 16> ip{};
                    for (int i = 0; i < 16; ++i) ip[i] = v[4 + i] ^ mask[i];
                    m.xor_mapped_address = SocketAddr::v6(ip, port);
                } else {
                    return fail("stun: bad address");
                }
                break;
            }
            case kPriority:
                if (len != 4) return fail("stun: bad priority");
                m.priority = get32(v);
                break;
            case kUseCandidate:
                m.use_candidate = true;
                break;
            case kIceControlling:
                if (len != 8) return fail("stun: bad ice-controlling");
                m.ice_controlling = get64(v);
                break;
            case kIceControlled:
                if (len != 8) return fail("stun: bad ice-controlled");
                m.ice_controlled = get64(v);
                break;
            case kMessageIntegrity:
                if (len != 20) return fail("stun: bad message integrity");
                // Records presence only; the HMAC itself is not verified here.
                m.has_integrity = true;
                after_integrity = true;
                break;
            case kFingerprint: {
                if (len != 4) return fail("stun: bad fingerprint");
                // Covers everything before this attribute, with the length field as received, just
                // as encode computed it.
                std::uint32_t expected = crc32(b.first(at)) ^ kFingerprintXor;
                if (get32(v) != expected) return fail("stun: fingerprint mismatch");
                m.has_fingerprint = true;
                break;
            }
            default:
                // Unknown comprehension-required attributes are tolerated: ICE peers add
                // their own (e.g. network cost) and a Binding answer needs none of them.
                break;
        }
        at += 4 + padded;
    }
    return m;
}

// Returns false if the attribute is absent, cut off or not 20 bytes long. The HMAC is computed
// over a copy of the bytes before it, with the length set to end at the integrity attribute,
// because a fingerprint added later raised it. With integrity at offset 28 and a fingerprint
// behind it, the received length is 40 and the copy gets 28 - 20 + 24 = 32.
bool check_integrity(std::span<const std::uint8_t> b, std::string_view key) {
    if (b.size() < kHeader) return false;
    auto at = find_attr(b, kMessageIntegrity);
    if (!at || *at + 24 > b.size() || get16(&b[*at + 2]) != 20) return false;
    std::vector<std::uint8_t> copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(*at));
    set16(copy, 2, static_cast<std::uint16_t>(*at - kHeader + 24));
    auto mac = hmac_sha1(key, copy.data(), copy.size());
    // Compares in constant time, so the duration doesn't reveal how many leading bytes matched.
    return CRYPTO_memcmp(mac.data(), &b[*at + 4], 20) == 0;
}

}  // namespace rtc::stun

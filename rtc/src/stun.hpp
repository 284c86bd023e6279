#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/address.hpp"
#include "rtc/result.hpp"

namespace rtc::stun {

using TransactionId = std::array<std::uint8_t, 12>;

enum class Class : std::uint8_t { Request, Indication, Success, Error };

inline constexpr std::uint16_t kBinding = 0x001;
inline constexpr std::uint32_t kMagicCookie = 0x2112A442;

// A STUN message with the attributes that ICE uses (RFC 8489, RFC 8445).
struct Message {
    Class cls = Class::Request;
    std::uint16_t method = kBinding;
    TransactionId transaction{};

    std::optional<std::string> username;
    std::optional<std::string> software;
    std::optional<SocketAddr> xor_mapped_address;
    std::optional<std::uint32_t> priority;
    bool use_candidate = false;
    std::optional<std::uint64_t> ice_controlling;
    std::optional<std::uint64_t> ice_controlled;
    std::optional<std::uint16_t> error_code;
    std::string error_reason;

    // Set by decode: the message carried these attributes.
    bool has_integrity = false;
    bool has_fingerprint = false;
};

// True for a datagram that looks like STUN: first byte 0 to 3 and the magic cookie
// (RFC 7983 demultiplexing).
bool looks_like_stun(std::span<const std::uint8_t> bytes);

// Writes the message; with a key it adds MESSAGE-INTEGRITY, then FINGERPRINT when asked.
std::vector<std::uint8_t> encode(const Message& m, std::string_view integrity_key,
                                 bool fingerprint = true);

// Reads the message and checks its FINGERPRINT when present.
Result<Message> decode(std::span<const std::uint8_t> bytes);

// Checks MESSAGE-INTEGRITY against a short-term key; false when absent or wrong.
bool check_integrity(std::span<const std::uint8_t> bytes, std::string_view key);

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

TransactionId random_transaction();

}  // namespace rtc::stun

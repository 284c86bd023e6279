#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/address.hpp"
#include "rtc/result.hpp"

namespace rtc {

enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };
// DTLS role negotiation (RFC 5763): the offer says actpass, the answer active or passive.
enum class Setup { ActPass, Active, Passive };

std::string_view to_string(Direction d);
Direction reverse(Direction d);

struct Codec {
    std::uint8_t payload_type = 0;
    std::string name;  // "opus"
    std::uint32_t clock_rate = 0;
    std::uint16_t channels = 1;
    std::string fmtp;  // "minptime=10;useinbandfec=1"

    bool operator==(const Codec&) const = default;
};

// An ICE candidate line (RFC 8839).
struct IceCandidate {
    std::string foundation;
    std::uint16_t component = 1;
    std::string transport = "udp";
    std::uint32_t priority = 0;
    SocketAddr address;
    std::string type = "host";

    std::string to_sdp() const;  // the value after "a=candidate:"
    static Result<IceCandidate> parse(std::string_view value);
    bool operator==(const IceCandidate&) const = default;
};

struct MediaSection {
    std::string kind = "audio";
    std::uint16_t port = 9;  // 0 marks a rejected section
    std::string protocol = "UDP/TLS/RTP/SAVPF";
    std::string mid;
    Direction direction = Direction::SendRecv;
    std::vector<Codec> codecs;
    // The packet duration the sender of this description wants to receive, in ms.
    std::optional<std::uint32_t> ptime;
    std::optional<std::uint8_t> mid_extension_id;
    std::vector<std::uint32_t> ssrcs;
    std::string cname;
    std::string msid_stream;
    std::string msid_track;
    bool rtcp_mux = false;
    // Transport attributes; on parsing, session-level values are copied into each section.
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint_algorithm;
    std::string fingerprint;  // "AB:CD:..."
    std::optional<Setup> setup;
    std::vector<IceCandidate> candidates;
    bool end_of_candidates = false;

    bool operator==(const MediaSection&) const = default;
};

struct SessionDescription {
    std::uint64_t session_id = 0;
    std::uint64_t session_version = 2;
    std::vector<std::string> bundle;  // mids of the BUNDLE group
    bool ice_lite = false;
    std::vector<MediaSection> media;

    std::string to_string() const;
    // Any malformed line or value gives an error text; nothing throws.
    static Result<SessionDescription> parse(std::string_view text);

    bool operator==(const SessionDescription&) const = default;
};

}  // namespace rtc

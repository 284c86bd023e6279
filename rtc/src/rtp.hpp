#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/result.hpp"

namespace rtc::rtp {

struct Header {
    std::uint8_t payload_type = 0;
    bool marker = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::string mid;  // from the MID header extension, empty without it
    std::size_t payload_offset = 0;
    std::size_t payload_size = 0;
};

// RTP and RTCP share the port (RFC 5761): RTCP packet types 192 to 223 sit where RTP has
// marker and payload type.
bool is_rtcp(std::span<const std::uint8_t> bytes);
// RTP or RTCP by the version bits and first byte range 128 to 191 (RFC 7983).
bool looks_like_rtp(std::span<const std::uint8_t> bytes);

// Writes an RTP packet, with the MID in a one-byte header extension when an id is given.
std::vector<std::uint8_t> write(const Header& h, std::optional<std::uint8_t> mid_extension_id,
                                std::span<const std::uint8_t> payload);

Result<Header> parse(std::span<const std::uint8_t> bytes,
                     std::optional<std::uint8_t> mid_extension_id);

// Extends 32-bit RTP timestamps across wrap-around into a 64-bit count.
class TimestampUnwrapper {
  public:
    std::uint64_t extend(std::uint32_t ts);
    void reset() { last_.reset(); }

  private:
    std::optional<std::uint64_t> last_;
};

// What a receiver knows of one source, for its reception report block (RFC 3550 6.4.1).
class ReceiveStats {
  public:
    // arrival is the packet's arrival in units of the clock rate.
    void on_packet(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t arrival);
    bool any() const { return started_; }
    // A report block for ssrc; updates the interval counters.
    std::vector<std::uint8_t> report_block(std::uint32_t ssrc, std::uint32_t last_sr,
                                           std::uint32_t delay_since_sr);
    std::uint64_t received() const { return received_; }

  private:
    bool started_ = false;
    std::uint16_t base_seq_ = 0;
    std::uint32_t cycles_ = 0;
    std::uint16_t max_seq_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t expected_prior_ = 0;
    std::uint64_t received_prior_ = 0;
    double jitter_ = 0;
    std::optional<std::int64_t> last_transit_;
};

// A sender report with optional report blocks, then an SDES with the CNAME.
std::vector<std::uint8_t> sender_report(std::uint32_t ssrc, std::uint64_t ntp,
                                        std::uint32_t rtp_timestamp, std::uint32_t packets,
                                        std::uint32_t octets,
                                        const std::vector<std::vector<std::uint8_t>>& blocks,
                                        const std::string& cname);
std::vector<std::uint8_t> receiver_report(std::uint32_t ssrc,
                                          const std::vector<std::vector<std::uint8_t>>& blocks,
                                          const std::string& cname);

// The sender SSRC and, for a sender report, its NTP middle 32 bits, of each packet in a
// compound RTCP packet; an error when the compound is malformed.
struct RtcpSummary {
    struct Report {
        std::uint32_t ssrc;
        std::uint32_t ntp_middle;
    };
    std::vector<Report> sender_reports;
    std::vector<std::uint32_t> byes;
};
Result<RtcpSummary> parse_rtcp(std::span<const std::uint8_t> bytes);

}  // namespace rtc::rtp

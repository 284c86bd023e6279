#include "rtp.hpp"

#include <algorithm>
#include <cmath>

#include "bytes.hpp"

namespace rtc::rtp {
namespace {

using bytes::get16;
using bytes::get32;
using bytes::put16;
using bytes::put32;

void sdes_cname(std::vector<std::uint8_t>& out, std::uint32_t ssrc, const std::string& cname) {
    std::size_t start = out.size();
    out.push_back(0x81);
    out.push_back(202);
    put16(out, 0);
    put32(out, ssrc);
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(cname.size(), 255)));
    out.insert(out.end(), cname.begin(), cname.begin() + std::min<std::size_t>(cname.size(), 255));
    out.push_back(0);  // end of items, then pad to 32 bits
    while ((out.size() - start) % 4 != 0) out.push_back(0);
    std::size_t words = (out.size() - start) / 4 - 1;
    out[start + 2] = static_cast<std::uint8_t>(words >> 8);
    out[start + 3] = static_cast<std::uint8_t>(words);
}

}  // namespace

bool is_rtcp(std::span<const std::uint8_t> b) {
    return b.size() >= 8 && (b[0] >> 6) == 2 && b[1] >= 192 && b[1] <= 223;
}

bool looks_like_rtp(std::span<const std::uint8_t> b) {
    return b.size() >= 12 && b[0] >= 128 && b[0] <= 191;
}

std::vector<std::uint8_t> write(const Header& h, std::optional<std::uint8_t> mid_id,
                                std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(12 + 8 + h.mid.size() + payload.size() + 32);
    bool ext = mid_id && !h.mid.empty() && h.mid.size() <= 16;
    out.push_back(static_cast<std::uint8_t>(0x80 | (ext ? 0x10 : 0)));
    out.push_back(static_cast<std::uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F)));
    put16(out, h.sequence);
    put32(out, h.timestamp);
    put32(out, h.ssrc);
    if (ext) {
        std::size_t len = 1 + h.mid.size();
        std::size_t words = (len + 3) / 4;
        put16(out, 0xBEDE);
        put16(out, static_cast<std::uint16_t>(words));
        out.push_back(static_cast<std::uint8_t>(*mid_id << 4 | (h.mid.size() - 1)));
        out.insert(out.end(), h.mid.begin(), h.mid.end());
        for (std::size_t i = len; i < words * 4; ++i) out.push_back(0);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Result<Header> parse(std::span<const std::uint8_t> b, std::optional<std::uint8_t> mid_id) {
    if (b.size() < 12) return fail("rtp: short packet");
    if ((b[0] >> 6) != 2) return fail("rtp: bad version");
    Header h;
    h.marker = (b[1] & 0x80) != 0;
    h.payload_type = b[1] & 0x7F;
    h.sequence = get16(&b[2]);
    h.timestamp = get32(&b[4]);
    h.ssrc = get32(&b[8]);
    std::size_t at = 12 + 4 * std::size_t{static_cast<std::uint8_t>(b[0] & 0x0F)};
    if (at > b.size()) return fail("rtp: truncated csrc list");
    if (b[0] & 0x10) {
        if (at + 4 > b.size()) return fail("rtp: truncated extension");
        std::uint16_t profile = get16(&b[at]);
        std::size_t len = 4 * std::size_t{get16(&b[at + 2])};
        std::size_t ext = at + 4;
        at = ext + len;
        if (at > b.size()) return fail("rtp: truncated extension");
        if (profile == 0xBEDE) {
            std::size_t i = ext;
            while (i < at) {
                std::uint8_t id = b[i] >> 4;
                std::size_t n = (b[i] & 0x0F) + 1u;
                if (b[i] == 0) {  // padding
                    ++i;
                    continue;
                }
                if (id == 15) break;
                if (i + 1 + n > at) return fail("rtp: bad extension element");
                if (mid_id && id == *mid_id)
                    h.mid.assign(reinterpret_cast<const char*>(&b[i + 1]), n);
                i += 1 + n;
            }
        } else if ((profile & 0xFFF0) == 0x1000) {
            std::size_t i = ext;
            while (i + 1 < at) {
                std::uint8_t id = b[i];
                if (id == 0) {
                    ++i;
                    continue;
                }
                std::size_t n = b[i + 1];
                if (i + 2 + n > at) return fail("rtp: bad extension element");
                if (mid_id && id == *mid_id && n > 0)
                    h.mid.assign(reinterpret_cast<const char*>(&b[i + 2]), n);
                i += 2 + n;
            }
        }
    }
    std::size_t end = b.size();
    if (b[0] & 0x20) {
        std::size_t pad = b.back();
        if (pad == 0 || at + pad > end) return fail("rtp: bad padding");
        end -= pad;
    }
    h.payload_offset = at;
    h.payload_size = end - at;
    return h;
}

std::uint64_t TimestampUnwrapper::extend(std::uint32_t ts) {
    if (!last_) {
        last_ = ts;
        return ts;
    }
    auto last32 = static_cast<std::uint32_t>(*last_);
    auto delta = static_cast<std::int32_t>(ts - last32);
    std::int64_t next = static_cast<std::int64_t>(*last_) + delta;
    if (next < 0) return ts;  // before the start of the stream: keep it within the first cycle
    if (delta > 0) last_ = static_cast<std::uint64_t>(next);
    return static_cast<std::uint64_t>(next);
}

void ReceiveStats::on_packet(std::uint16_t seq, std::uint32_t ts, std::uint32_t arrival) {
    if (!started_) {
        started_ = true;
        base_seq_ = seq;
        max_seq_ = seq;
    } else {
        auto delta = static_cast<std::uint16_t>(seq - max_seq_);
        if (delta != 0 && delta < 0x8000) {
            if (seq < max_seq_) ++cycles_;
            max_seq_ = seq;
        }
    }
    ++received_;
    std::int64_t transit = static_cast<std::int64_t>(arrival) - static_cast<std::int64_t>(ts);
    if (last_transit_) {
        double d = std::abs(static_cast<double>(transit - *last_transit_));
        jitter_ += (d - jitter_) / 16.0;
    }
    last_transit_ = transit;
}

std::vector<std::uint8_t> ReceiveStats::report_block(std::uint32_t ssrc, std::uint32_t last_sr,
                                                     std::uint32_t delay_since_sr) {
    std::uint64_t extended_max = std::uint64_t{cycles_} << 16 | max_seq_;
    std::uint64_t expected = extended_max - base_seq_ + 1;
    std::int64_t lost = static_cast<std::int64_t>(expected) - static_cast<std::int64_t>(received_);
    std::uint64_t expected_interval = expected - expected_prior_;
    std::uint64_t received_interval = received_ - received_prior_;
    expected_prior_ = expected;
    received_prior_ = received_;
    std::int64_t lost_interval =
        static_cast<std::int64_t>(expected_interval) - static_cast<std::int64_t>(received_interval);
    std::uint8_t fraction = 0;
    if (expected_interval != 0 && lost_interval > 0)
        fraction = static_cast<std::uint8_t>((lost_interval << 8) /
                                             static_cast<std::int64_t>(expected_interval));
    lost = std::clamp<std::int64_t>(lost, -0x800000, 0x7FFFFF);
    std::vector<std::uint8_t> out;
    put32(out, ssrc);
    out.push_back(fraction);
    auto lost24 = static_cast<std::uint32_t>(lost) & 0xFFFFFF;
    out.push_back(static_cast<std::uint8_t>(lost24 >> 16));
    put16(out, static_cast<std::uint16_t>(lost24));
    put32(out, static_cast<std::uint32_t>(extended_max));
    put32(out, static_cast<std::uint32_t>(jitter_));
    put32(out, last_sr);
    put32(out, delay_since_sr);
    return out;
}

std::vector<std::uint8_t> sender_report(std::uint32_t ssrc, std::uint64_t ntp,
                                        std::uint32_t rtp_timestamp, std::uint32_t packets,
                                        std::uint32_t octets,
                                        const std::vector<std::vector<std::uint8_t>>& blocks,
                                        const std::string& cname) {
    std::vector<std::uint8_t> out;
    std::size_t n = std::min<std::size_t>(blocks.size(), 31);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    out.push_back(200);
    put16(out, static_cast<std::uint16_t>(6 + 6 * n));
    put32(out, ssrc);
    put32(out, static_cast<std::uint32_t>(ntp >> 32));
    put32(out, static_cast<std::uint32_t>(ntp));
    put32(out, rtp_timestamp);
    put32(out, packets);
    put32(out, octets);
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), blocks[i].begin(), blocks[i].end());
    sdes_cname(out, ssrc, cname);
    return out;
}

std::vector<std::uint8_t> receiver_report(std::uint32_t ssrc,
                                          const std::vector<std::vector<std::uint8_t>>& blocks,
                                          const std::string& cname) {
    std::vector<std::uint8_t> out;
    std::size_t n = std::min<std::size_t>(blocks.size(), 31);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    out.push_back(201);
    put16(out, static_cast<std::uint16_t>(1 + 6 * n));
    put32(out, ssrc);
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), blocks[i].begin(), blocks[i].end());
    sdes_cname(out, ssrc, cname);
    return out;
}

Result<RtcpSummary> parse_rtcp(std::span<const std::uint8_t> b) {
    RtcpSummary s;
    std::size_t at = 0;
    while (at < b.size()) {
        if (at + 4 > b.size() || (b[at] >> 6) != 2) return fail("rtcp: bad header");
        std::size_t len = 4 * (std::size_t{get16(&b[at + 2])} + 1);
        if (at + len > b.size()) return fail("rtcp: truncated packet");
        std::uint8_t type = b[at + 1];
        if (type == 200 && len >= 28)
            s.sender_reports.push_back({get32(&b[at + 4]), get32(&b[at + 10])});
        if (type == 203)
            for (std::size_t i = 0; i < (b[at] & 0x1Fu) && at + 8 + 4 * i <= at + len; ++i)
                s.byes.push_back(get32(&b[at + 4 + 4 * i]));
        at += len;
    }
    return s;
}

}  // namespace rtc::rtp

// Any datagram parses as RTP or RTCP, or is refused; a parsed RTP payload lies inside the
// datagram.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)rtc::rtp::looks_like_rtp(bytes);
    if (rtc::rtp::is_rtcp(bytes)) {
        (void)rtc::rtp::parse_rtcp(bytes);
        return 0;
    }
    for (auto id : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{1}}) {
        auto h = rtc::rtp::parse(bytes, id);
        if (!h) continue;
        if (h->payload_offset > size || h->payload_size > size - h->payload_offset)
            __builtin_trap();
    }
    (void)rtc::rtp::parse_rtcp(bytes);
    return 0;
}

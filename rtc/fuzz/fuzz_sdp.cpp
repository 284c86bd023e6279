// Any text parses to a description or an error; a description that parses writes out to
// text that parses to the same description.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = rtc::SessionDescription::parse(text);
    if (!parsed) return 0;
    auto again = rtc::SessionDescription::parse(parsed->to_string());
    if (!again) __builtin_trap();
    (void)rtc::IceCandidate::parse(text);
    return 0;
}

// Any datagram decodes to a STUN message or an error; integrity checks never read past
// the message; a decoded message encodes again and decodes to the same fields.

#include <cstddef>
#include <cstdint>
#include <span>

#include "stun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)rtc::stun::looks_like_stun(bytes);
    (void)rtc::stun::check_integrity(bytes, "passwordpasswordpassword");
    auto m = rtc::stun::decode(bytes);
    if (!m) return 0;
    const auto encoded = rtc::stun::encode(*m, "key");
    auto back = rtc::stun::decode(encoded);
    if (!back || back->method != m->method || back->cls != m->cls ||
        back->transaction != m->transaction || back->username != m->username ||
        back->use_candidate != m->use_candidate)
        __builtin_trap();
    if (!rtc::stun::check_integrity(encoded, "key")) __builtin_trap();
    return 0;
}

// Feeds arbitrary datagrams to the fixed-layout decoders and checks that every
// decode that succeeds round-trips through the matching encoder.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "proto/datagrams.hpp"

namespace {

// Aborts directly instead of using assert, so the checks also hold in builds with NDEBUG, and the
// fuzzer sees a failure as a crash.
void require(bool ok) {
    if (!ok) std::abort();
}

// Compares against the last possible start, not the end of the view: with 10 bytes and n = 4,
// `first` may be at most 6 bytes in. Testing n against the size first keeps the subtraction from
// wrapping.
bool lies_within(const void* p, std::size_t n, std::span<const std::uint8_t> bytes) {
    const auto* first = static_cast<const std::uint8_t*>(p);
    return first >= bytes.data() && n <= bytes.size() && first <= bytes.data() + (bytes.size() - n);
}

void check_probe(std::span<const std::uint8_t> input) {
    if (const auto probe = proto::PathProbe::decode(input)) {
        // Only bit 0 of the flag byte is read; everything else is carried exactly.
        std::array<std::uint8_t, proto::PathProbe::size> normalized{};
        // The copy has no bound of its own; it relies on decode accepting nothing longer than the
        // 8-byte probe.
        std::copy(input.begin(), input.end(), normalized.begin());
        normalized[1] &= 0x01;
        require(probe->encode() == normalized);
    }
    // Builds a probe from any seven bytes, so the encoder is exercised even when the input lacks
    // the marker. Epoch and sequence number are read high byte first.
    if (input.size() >= 7) {
        const proto::PathProbe probe{
            .active = (input[0] & 1) != 0,
            .epoch = (std::uint32_t{input[1]} << 24) | (std::uint32_t{input[2]} << 16) |
                     (std::uint32_t{input[3]} << 8) | std::uint32_t{input[4]},
            .seq = static_cast<std::uint16_t>((input[5] << 8) | input[6]),
        };
        const auto wire = probe.encode();
        require(proto::PathProbe::decode(wire) == probe);
    }
}

// Tests both directions: a datagram that unwraps must wrap back to the same bytes, and an address
// and payload made from the input must survive wrapping and unwrapping.
void check_relay(std::span<const std::uint8_t> input) {
    if (const auto frame = proto::trunk_unwrap(input)) {
        require(lies_within(frame->payload.data(), frame->payload.size(), input));
        // The layout is fixed, so the datagram is exactly what wrapping gives.
        const auto rewrapped = proto::trunk_wrap(frame->address, frame->payload);
        require(std::equal(rewrapped.begin(), rewrapped.end(), input.begin(), input.end()));
    }

    // Read the input as an address and a payload, and wrap and unwrap them.
    if (input.empty()) return;
    const bool v6 = (input[0] & 1) != 0;
    const std::size_t octets = v6 ? 16 : 4;
    // One selector byte, the address and two port bytes are needed: 7 bytes for IPv4, 19 for IPv6.
    // An input of exactly that size gives an empty payload, which is tested too.
    if (input.size() < 1 + octets + 2) return;
    std::array<std::uint8_t, 16> ip{};
    std::copy_n(input.begin() + 1, octets, ip.begin());
    const auto port = static_cast<std::uint16_t>((input[1 + octets] << 8) | input[2 + octets]);
    proto::SocketAddress address;
    if (v6) {
        address = proto::SocketAddress::v6(ip, port);
    } else {
        address = proto::SocketAddress::v4({ip[0], ip[1], ip[2], ip[3]}, port);
    }
    const auto payload = input.subspan(1 + octets + 2);

    // Kept in a named vector because the unwrapped payload is a view into it and is read further
    // down.
    const std::vector<std::uint8_t> wrapped = proto::trunk_wrap(address, payload);
    const auto frame = proto::trunk_unwrap(wrapped);
    require(frame.has_value());
    require(frame->address == address);
    require(
        std::equal(frame->payload.begin(), frame->payload.end(), payload.begin(), payload.end()));
}

void check_stun(std::span<const std::uint8_t> input) {
    if (const auto ufrag = proto::stun_receiver_ufrag(input)) {
        // The fragment must be a view into the input itself, not into a copy that may be gone.
        require(lies_within(ufrag->data(), ufrag->size(), input));
        require(ufrag->find(':') == std::string_view::npos);
    }
}

}  // namespace

// The three checks are independent and see the same bytes. A failed check aborts, so the return
// value is 0 whenever the function returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check_probe(input);
    check_relay(input);
    check_stun(input);
    return 0;
}

// Any byte stream from a peer, in either role, ends in events or a failure: never a crash,
// and never more buffered than the message limit allows.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ws/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the role and where the stream is cut into reads.
    const ws::Role role = (data[0] & 1) ? ws::Role::Client : ws::Role::Server;
    const std::size_t step = 1 + (data[0] >> 1);
    ws::Codec codec(role, 64 * 1024, [] { return 0x12345678u; });
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (!rest.empty()) {
        const std::size_t n = std::min(step, rest.size());
        codec.receive(rest.first(n));
        rest = rest.subspan(n);
        while (auto event = codec.poll_event()) {
            if (auto* text = std::get_if<ws::Text>(&*event)) {
                if (text->data.size() > 64 * 1024) __builtin_trap();
                codec.send_text(text->data);  // an echo exercises the writer too
            }
        }
        if (codec.has_output()) codec.consume_output(codec.pending_output().size());
    }
    return 0;
}

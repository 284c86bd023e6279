// Any bytes as an upgrade request (server side) or an upgrade answer (client side) give a
// verdict or keep waiting: never a crash, and the request header stays bounded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ws/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Fed in two pieces, split where the first byte says, as reads would cut it.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    {
        ws::ServerHandshake server;
        server.receive(text.substr(0, cut));
        if (server.receive(text.substr(cut)) == ws::ServerHandshake::State::Request) {
            (void)server.accept();
            (void)server.request().header("Host");
            (void)server.take_leftover();
        }
    }
    {
        const auto url = std::get<ws::Url>(ws::Url::parse("ws://127.0.0.1:7700/ws"));
        ws::ClientHandshake client(url, {}, std::array<std::uint8_t, 16>{1, 2, 3});
        client.receive(text.substr(0, cut));
        client.receive(text.substr(cut));
        (void)client.take_leftover();
    }
    (void)ws::Url::parse(text);
    return 0;
}

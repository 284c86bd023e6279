#include "ws/codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ws::Codec;
using ws::Role;

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Moves everything `from` queued into `to`, in pieces of `chunk` bytes.
void pipe(Codec& from, Codec& to, std::size_t chunk = 1 << 20) {
    auto out = from.pending_output();
    for (std::size_t i = 0; i < out.size(); i += chunk) {
        to.receive(out.subspan(i, std::min(chunk, out.size() - i)));
    }
    from.consume_output(out.size());
}

// A frame as a server would send it (unmasked), built by hand.
std::vector<std::uint8_t> frame(std::uint8_t first, std::string_view payload, bool masked = false) {
    std::vector<std::uint8_t> f{first};
    const std::uint8_t mask_bit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f.push_back(static_cast<std::uint8_t>(mask_bit | payload.size()));
    } else {
        f.push_back(mask_bit | 126);
        f.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        f.push_back(static_cast<std::uint8_t>(payload.size()));
    }
    if (masked) f.resize(f.size() + 4, 0);  // an all-zero mask leaves the payload as is
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(Codec, TextCrossesBothWaysWhateverTheChunking) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        Codec client(Role::Client);
        Codec server(Role::Server);
        const std::string big(70000, 'x');  // needs the 64-bit length form
        for (const std::string& text : {std::string("{\"type\":\"ping\",\"t\":1}"),
                                        std::string(300, 'y'), big, std::string()}) {
            client.send_text(text);
            pipe(client, server, chunk);
            auto event = server.poll_event();
            ASSERT_TRUE(event);
            EXPECT_EQ(*event, ws::Event(ws::Text{text}));

            server.send_text(text);
            pipe(server, client, chunk);
            event = client.poll_event();
            ASSERT_TRUE(event);
            EXPECT_EQ(*event, ws::Event(ws::Text{text}));
        }
        EXPECT_FALSE(server.poll_event());
        EXPECT_FALSE(client.poll_event());
    }
}

TEST(Codec, ClientMasksWithTheGivenKeys) {
    Codec client(Role::Client, Codec::default_max_message, [] { return 0x01020304u; });
    client.send_text("ab");
    const auto out = client.pending_output();
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(out[1], 0x82);
    EXPECT_EQ(out[6], 'a' ^ 0x01);
    EXPECT_EQ(out[7], 'b' ^ 0x02);
}

TEST(Codec, FragmentsJoinAndPingsBetweenThemAreAnswered) {
    Codec client(Role::Client);
    std::vector<std::uint8_t> in;
    for (const auto& f :
         {frame(0x01, "hel"), frame(0x89, "p!"), frame(0x00, "lo "), frame(0x80, "world")}) {
        in.insert(in.end(), f.begin(), f.end());
    }
    client.receive(in);
    auto event = client.poll_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ws::Event(ws::Text{"hello world"}));

    // The pong went out, masked, with the ping's payload.
    Codec server(Role::Server);
    pipe(client, server);
    event = server.poll_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ws::Event(ws::Pong{bytes("p!")}));
}

TEST(Codec, PongsAreReported) {
    Codec client(Role::Client);
    client.receive(frame(0x8A, "t"));
    auto event = client.poll_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ws::Event(ws::Pong{bytes("t")}));
}

TEST(Codec, ProtocolFaultsEndTheConnectionWithAClose) {
    struct Case {
        const char* name;
        Role role;
        std::vector<std::uint8_t> input;
        std::uint16_t close_code;
    };
    std::vector<std::uint8_t> invalid_utf8 = frame(0x81, "\xff\xfe");
    const Case cases[] = {
        {"unmasked frame to a server", Role::Server, frame(0x81, "hi"), 1002},
        {"masked frame to a client", Role::Client, frame(0x81, "hi", true), 1002},
        {"reserved bits", Role::Client, frame(0xC1, "hi"), 1002},
        {"unknown opcode", Role::Client, frame(0x83, "hi"), 1002},
        {"fragmented ping", Role::Client, frame(0x09, "hi"), 1002},
        {"long ping", Role::Client, frame(0x89, std::string(126, 'p')), 1002},
        {"continuation first", Role::Client, frame(0x80, "hi"), 1002},
        {"invalid utf-8", Role::Client, invalid_utf8, 1007},
        {"one-byte close", Role::Client, frame(0x88, "x"), 1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Codec codec(c.role);
        codec.receive(c.input);
        auto event = codec.poll_event();
        ASSERT_TRUE(event);
        ASSERT_TRUE(std::holds_alternative<ws::Failure>(*event));
        EXPECT_TRUE(codec.failed());
        EXPECT_TRUE(codec.close_sent());

        Codec peer(c.role == Role::Client ? Role::Server : Role::Client);
        pipe(codec, peer);
        auto closed = peer.poll_event();
        ASSERT_TRUE(closed);
        EXPECT_EQ(std::get<ws::Closed>(*closed).code, c.close_code);

        // Nothing more is taken in or sent.
        codec.receive(frame(0x81, "more"));
        EXPECT_FALSE(codec.poll_event());
        codec.send_text("after");
        EXPECT_FALSE(codec.has_output());
    }
}

TEST(Codec, OversizedMessagesAreRefusedBeforeBuffering) {
    Codec client(Role::Client, 1000);
    // Header only: a 64-bit length far beyond the limit fails at once.
    client.receive(std::vector<std::uint8_t>{0x82, 127, 0, 0, 0, 1, 0, 0, 0, 0});
    auto event = client.poll_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ws::Event(ws::Failure{"websocket message too large"}));

    // Fragments that together pass the limit fail too.
    Codec other(Role::Client, 1000);
    auto first = frame(0x01, std::string(600, 'a'));
    auto second = frame(0x80, std::string(600, 'b'));
    other.receive(first);
    other.receive(second);
    event = other.poll_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ws::Event(ws::Failure{"websocket message too large"}));
}

TEST(Codec, ClosingHandshakeEchoesTheCodeOnce) {
    Codec client(Role::Client);
    Codec server(Role::Server);
    server.send_close(1000, "bye");
    EXPECT_TRUE(server.close_sent());
    server.send_text("ignored after close");
    pipe(server, client);
    auto event = client.poll_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ws::Event(ws::Closed{1000, "bye"}));
    EXPECT_TRUE(client.close_received());
    pipe(client, server);
    event = server.poll_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ws::Event(ws::Closed{1000, ""}));
    EXPECT_FALSE(server.has_output());  // no second close
}

}  // namespace

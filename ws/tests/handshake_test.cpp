#include "ws/handshake.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ws::Url;

TEST(Handshake, AcceptKeyMatchesTheRfcExample) {
    EXPECT_EQ(ws::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, AcceptKeysOfOtherLengthsMatchAKnownDigest) {
    // Keys long enough to need two SHA-1 blocks, and an empty one.
    EXPECT_EQ(ws::accept_key(""), "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=");
    EXPECT_EQ(ws::accept_key(std::string(64, 'a')), "jGdebzmm20QI0DmM5dGETWg7dwQ=");
}

TEST(Handshake, Base64PadsShortTails) {
    EXPECT_EQ(ws::base64(""), "");
    EXPECT_EQ(ws::base64("f"), "Zg==");
    EXPECT_EQ(ws::base64("fo"), "Zm8=");
    EXPECT_EQ(ws::base64("foo"), "Zm9v");
    EXPECT_EQ(ws::base64("foob"), "Zm9vYg==");
}

TEST(Handshake, Base64OfALongInputPadsOnlyAtItsEnd) {
    const std::string zeros((std::size_t{3} << 20) + 1, '\0');
    EXPECT_EQ(ws::base64(zeros), std::string(std::size_t{4} << 20, 'A') + "AA==");
}

TEST(Url, ParsesWebSocketAddresses) {
    struct Case {
        const char* text;
        bool secure;
        const char* host;
        std::uint16_t port;
        const char* target;
        const char* authority;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:7700/ws", false, "127.0.0.1", 7700, "/ws", "127.0.0.1:7700"},
        {"wss://relay.example.org", true, "relay.example.org", 443, "/", "relay.example.org"},
        {"ws://relay.example.org/a/b?x=1#frag", false, "relay.example.org", 80, "/a/b?x=1",
         "relay.example.org"},
        {"wss://user:secret@relay.example.org:8443/r", true, "relay.example.org", 8443, "/r",
         "relay.example.org:8443"},
        {"ws://[::1]:9000/ws", false, "::1", 9000, "/ws", "[::1]:9000"},
        {"ws://host?q", false, "host", 80, "/?q", "host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Url::parse(c.text);
        ASSERT_TRUE(std::holds_alternative<Url>(parsed)) << std::get<std::string>(parsed);
        const Url& url = std::get<Url>(parsed);
        EXPECT_EQ(url.secure, c.secure);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.target, c.target);
        EXPECT_EQ(url.authority(), c.authority);
    }
}

TEST(Url, RefusesWhatCannotBeARequest) {
    const char* bad[] = {"http://host/",   "WSS://host/",         "wss://",
                         "wss://host:0/",  "wss://host:65536/",   "wss://host:x/",
                         "wss://ho st/",   "wss://host/\r\nX: y", "wss://[::1/",
                         "wss://host/\x7f"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(std::holds_alternative<std::string>(Url::parse(text)));
    }
}

TEST(Url, SaysWhatIsWrongWithTheHostOrPort) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"ws://[::1/", "unclosed IPv6 address"}, {"ws://[::1]x/", "junk after IPv6 address"},
        {"ws://[]:80/", "empty host"},           {"ws://:80/", "empty host"},
        {"ws://host:/", "invalid port"},         {"ws://[::1]:/", "invalid port"},
        {"ws://host:0/", "invalid port"},        {"ws://host:65536/", "invalid port"},
        {"ws://host:+80/", "invalid port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Url::parse(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), c.error);
    }
    // Brackets without a port leave the scheme's.
    const auto bracketed = Url::parse("ws://[::1]/ws");
    ASSERT_TRUE(std::holds_alternative<Url>(bracketed));
    EXPECT_EQ(std::get<Url>(bracketed).host, "::1");
    EXPECT_EQ(std::get<Url>(bracketed).port, 80);
    EXPECT_FALSE(std::get<Url>(bracketed).port_given);
}

std::array<std::uint8_t, 16> fixed_key() {
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
    return key;
}

TEST(Handshake, ClientAndServerAgreeAndKeepBytesThatFollow) {
    const Url url = std::get<Url>(Url::parse("ws://127.0.0.1:7700/ws"));
    ws::ClientHandshake client(url, {{"Authorization", "Bearer abc"}}, fixed_key());
    EXPECT_TRUE(client.request().starts_with("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:7700\r\n"));

    ws::ServerHandshake server;
    // Byte by byte: the request may arrive in any pieces.
    for (char c : client.request()) server.receive(std::string_view(&c, 1));
    ASSERT_EQ(server.state(), ws::ServerHandshake::State::Request) << server.error();
    EXPECT_EQ(server.request().target, "/ws");
    EXPECT_EQ(server.request().header("authorization"), "Bearer abc");

    const std::string answer = server.accept() + "\x81\x02hi";
    EXPECT_EQ(client.receive(answer), ws::ClientHandshake::State::Open) << client.error();
    EXPECT_EQ(client.status(), 101);
    EXPECT_EQ(client.take_leftover(), "\x81\x02hi");
}

TEST(Handshake, ClientReportsRefusalsAndBadAnswers) {
    const Url url = std::get<Url>(Url::parse("wss://relay.example.org/"));
    struct Case {
        std::string answer;
        std::optional<int> status;
    };
    const Case cases[] = {
        {ws::ServerHandshake::refuse(401, "Unauthorized"), 401},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: wrong\r\n\r\n",
         101},
        {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x\r\n\r\n", 101},
        {"SSH-2.0-OpenSSH\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ws::ClientHandshake client(url, {}, fixed_key());
        EXPECT_EQ(client.receive(c.answer), ws::ClientHandshake::State::Failed);
        EXPECT_EQ(client.status(), c.status);
        EXPECT_FALSE(client.error().empty());
    }
}

TEST(Handshake, HeaderBlocksHaveALimit) {
    ws::ServerHandshake server;
    const std::string junk(ws::max_header_bytes + 10, 'a');
    EXPECT_EQ(server.receive(junk), ws::ServerHandshake::State::Failed);

    const Url url = std::get<Url>(Url::parse("ws://h/"));
    ws::ClientHandshake client(url, {}, fixed_key());
    EXPECT_EQ(client.receive(junk), ws::ClientHandshake::State::Failed);
}

TEST(Handshake, ServerRefusesPlainRequests) {
    const char* requests[] = {
        "GET /status HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
        "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
        "garbage\r\n\r\n",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        ws::ServerHandshake server;
        EXPECT_EQ(server.receive(request), ws::ServerHandshake::State::Failed);
    }
}

// A server reads a request's header block as HTTP/1.1 tells it to: names compare ignoring case,
// and a name that is not a token (white space before the colon, a folded line) or a CR, LF or NUL
// inside a line make the request malformed, where a lenient reading would hide the header from
// whoever looks for it by name.
TEST(Handshake, ServerReadsRequestHeadersStrictly) {
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const struct {
        const char* name;
        std::string lines;
        std::optional<std::string> origin;  // none: the request is malformed
    } cases[] = {
        {"an Origin", "Origin: x\r\n", "x"},
        {"an Origin in capitals", "ORIGIN: x\r\n", "x"},
        {"no white space after the colon, some around the value", "Origin:\t x \t\r\n", "x"},
        {"every character a name may hold", "Az09!#$%&'*+-.^_`|~: y\r\nOrigin: x\r\n", "x"},
        {"a space before the colon", "ORIGIN : x\r\n", std::nullopt},
        {"a tab before the colon", "Origin\t: x\r\n", std::nullopt},
        {"a folded line", "X-A: b\r\n Origin: x\r\n", std::nullopt},
        {"a line folded with a tab", "X-A: b\r\n\tOrigin: x\r\n", std::nullopt},
        {"a folded value", "Origin: x\r\n y\r\n", std::nullopt},
        {"a space in a name", "Ori gin: x\r\n", std::nullopt},
        {"a separator in a name", "Origin@: x\r\n", std::nullopt},
        {"a line feed alone", "X-A: b\nOrigin: x\r\n", std::nullopt},
        {"a carriage return alone", "X-A: b\rOrigin: x\r\n", std::nullopt},
        {"a NUL in a value", std::string("Origin: x\0y\r\n", 13), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws::ServerHandshake server;
        const auto state = server.receive(upgrade + c.lines + "\r\n");
        if (c.origin) {
            ASSERT_EQ(state, ws::ServerHandshake::State::Request) << server.error();
            EXPECT_EQ(server.request().header("origin"), c.origin);
        } else {
            EXPECT_EQ(state, ws::ServerHandshake::State::Failed);
            EXPECT_EQ(server.error(), "malformed request header");
        }
    }
    for (const char* line : {"GET /ws\n HTTP/1.1", "GET /w\0s HTTP/1.1"}) {
        ws::ServerHandshake server;
        const std::string request = std::string(line, 17) + upgrade.substr(upgrade.find("\r\n"));
        EXPECT_EQ(server.receive(request + "\r\n"), ws::ServerHandshake::State::Failed) << line;
    }
}

}  // namespace

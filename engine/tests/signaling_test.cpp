/*
 * Opens signalling connections over real loopback sockets and checks both the connection that
 * results and the exact text of each failure. A small server on its own thread plays the other
 * side: it reads the upgrade request, then accepts, refuses or stays silent. Tests of success look
 * at the first frame the station sent, and they must wait for the server to finish before reading
 * it. Tests of failure use a port nobody listens on, or an address that is refused before any
 * connection is tried. Longer handshake limits keep slow machines from failing a test.
 */
#include "signaling.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "loopback_port.hpp"

namespace engine::net {
namespace {

using namespace std::chrono_literals;

// A loopback listener that plays a media server or relay for one connection.
class FakeServer {
  public:
    // Accept completes the handshake and reads one frame, Refuse401 answers the upgrade with that
    // status, and Silent reads the request but never answers.
    enum class Mode { Accept, Refuse401, Silent };

    // The socket listens before the thread starts, so a station can connect as soon as the
    // constructor returns, even if accept has not been reached yet.
    explicit FakeServer(Mode mode) : mode_(mode) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = test_net::bind_loopback(fd_);
        listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread still waiting in accept when no station ever came. Without it,
    // the join would wait for good.
    ~FakeServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The first text frame the station sent, and the request it upgraded with, once the
    // connection is over (or a deadline far beyond a healthy run has passed).
    std::string first_text() {
        wait_done();
        std::lock_guard lock(mutex_);
        return first_text_;
    }
    std::string request_head() {
        wait_done();
        std::lock_guard lock(mutex_);
        return head_;
    }

  private:
    // Serves one connection on the server thread, then marks itself done. What it learned is
    // written under the mutex, because the test thread reads it.
    void serve() {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ws::ServerHandshake hs;
        char buf[4096];
        // The request may come in several pieces, so it is fed to the handshake until that is no
        // longer pending or the station hangs up.
        while (hs.state() == ws::ServerHandshake::State::Pending) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            hs.receive(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        {
            std::lock_guard lock(mutex_);
            for (const auto& [k, v] : hs.request().headers) head_ += k + ": " + v + "\n";
        }
        if (mode_ == Mode::Silent) {
            // Say nothing until the station gives up and hangs up.
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 60000) > 0) (void)recv(c, buf, sizeof buf, 0);
        } else if (mode_ == Mode::Refuse401) {
            const auto answer = ws::ServerHandshake::refuse(401, "Unauthorized");
            // Without MSG_NOSIGNAL, a station that has already hung up would cause SIGPIPE and
            // kill the whole test program.
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        } else {
            const auto answer = hs.accept();
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ws::Codec codec(ws::Role::Server);
            // The station may send its first frame right behind the handshake. Those bytes were
            // read along with it and would be lost if they were not passed on to the codec.
            codec.receive(hs.take_leftover());
            // Asks for an event before it reads: the leftover may already hold a full frame, and a
            // further recv could then wait for data that never comes. The first event ends the
            // loop, text or not.
            for (int i = 0; i < 100 && first_text_.empty(); ++i) {
                if (auto e = codec.poll_event()) {
                    if (auto* t = std::get_if<ws::Text>(&*e)) {
                        std::lock_guard lock(mutex_);
                        first_text_ = t->data;
                    }
                    break;
                }
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                codec.receive(std::string_view(buf, static_cast<std::size_t>(n)));
            }
        }
        close(c);
        {
            // The flag is set under the mutex, so a waiter can't check it and then fall asleep
            // just after the notification.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
    }

    // The condition is checked before sleeping too, so a server that has already finished is no
    // problem. After 30 s the wait just ends, and the caller gets what is there, perhaps an empty
    // text.
    void wait_done() {
        std::unique_lock lock(mutex_);
        done_changed_.wait_for(lock, 30s, [this] { return done_; });
    }

    Mode mode_;
    int fd_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Guards what the server thread writes and the test thread reads: done_, first_text_ and
    // head_.
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::string first_text_;
    std::string head_;
};

// A port on loopback that nobody listens on.
std::string closed_address() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = test_net::bind_loopback(fd);
    close(fd);
    return "127.0.0.1:" + std::to_string(port);
}

OpenParams params(std::string server) {
    OpenParams p;
    p.server = std::move(server);
    p.name = "Anna";
    p.role = "Director";
    // The token comes from a function rather than a fixed value, and here it gives the same one
    // each time.
    p.token = [] { return std::optional<std::string>("tok"); };
    // Far beyond a healthy handshake on loopback, so a loaded machine does not time out.
    p.limits.direct_handshake = 20s;
    p.limits.relay_handshake = 20s;
    return p;
}

TEST(Signaling, DirectListReportsOnlyTheLastEntrysFailure) {
    const std::string first = closed_address();
    const std::string last = closed_address();
    // The blank entry between the commas is skipped. Both real addresses fail, and only the second
    // is named in the error.
    auto r = connect_direct(first + ", ," + last);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "can't reach " + last + ": Connection refused");

    struct Case {
        std::string server;
        std::string error;
    };
    // Nothing but separators counts as no address at all. The IPv6 address is well formed, yet
    // only IPv4 is used, so it has a different error from one that can't be read.
    const Case cases[] = {
        {"", "no server address"},
        {" , ", "no server address"},
        {"[::1]:7700", "no IPv4 address for [::1]:7700"},
        {"127.0.0.1:99999", "can't resolve 127.0.0.1:99999: invalid port value"},
    };
    for (const auto& c : cases) {
        auto result = connect_direct(c.server);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.server;
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
}

TEST(Signaling, ServerAddressesAreHostAndPortWithIPv6InBrackets) {
    const std::string closed = closed_address();
    // Takes what follows the last colon, so the same closed port can be tried with brackets around
    // the host.
    const std::string port = closed.substr(closed.rfind(':') + 1);
    struct Case {
        std::string server;
        std::string error;
    };
    // Port 0 is a valid number and fails only on connecting. A missing port part is a bad address,
    // but a colon with nothing or no number behind it is a bad port, as is 65536, one above the
    // largest.
    const Case cases[] = {
        // Read as an address, so tried.
        {"[127.0.0.1]:" + port, "can't reach " + closed + ": Connection refused"},
        {"127.0.0.1:0", "can't reach 127.0.0.1:0: Connection refused"},
        // Refused before any look-up.
        {"[::1]", "can't resolve [::1]: invalid socket address"},
        {"[::1", "can't resolve [::1: invalid socket address"},
        {"[::1]x:7700", "can't resolve [::1]x:7700: invalid socket address"},
        {"::1:7700", "can't resolve ::1:7700: invalid socket address"},
        {"[::1]:", "can't resolve [::1]:: invalid port value"},
        {"127.0.0.1:", "can't resolve 127.0.0.1:: invalid port value"},
        {"127.0.0.1:x", "can't resolve 127.0.0.1:x: invalid port value"},
        {"127.0.0.1:-1", "can't resolve 127.0.0.1:-1: invalid port value"},
        {"127.0.0.1:65536", "can't resolve 127.0.0.1:65536: invalid port value"},
    };
    for (const auto& c : cases) {
        auto result = connect_direct(c.server);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.server;
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
}

// The session and the keep-media flag passed to open_ws must both turn up in the join. The text is
// compared whole, so the order of its fields matters as well.
TEST(Signaling, OpenSendsTheJoinFirst) {
    FakeServer server(FakeServer::Mode::Accept);
    auto opened = open_ws(params(server.address()), std::string("s-1"), true);
    // The error text after << is read only when the assertion fails, which is when the variant
    // really holds a string.
    ASSERT_TRUE(std::holds_alternative<Signaling>(opened)) << std::get<std::string>(opened);
    const auto& s = std::get<Signaling>(opened);
    EXPECT_FALSE(s.through_relay);
    EXPECT_EQ(s.peer.to_string(), server.address());
    EXPECT_EQ(server.first_text(),
              R"({"type":"join","version":2,"name":"Anna","role":"Director","token":"tok",)"
              R"("feed":false,"resume":"s-1","keep_media":true})");
}

// Both ways fail, and the result names both: the direct error first, then the relay's behind ";
// relay: ".
TEST(Signaling, FailedAttemptsAreJoinedRelayLast) {
    auto p = params(closed_address());
    p.relay = "ws://" + closed_address() + "/relay";
    p.limits.relay_delay = 10ms;
    auto opened = open_ws(p, std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    const auto& text = std::get<std::string>(opened);
    EXPECT_NE(text.find("can't reach"), std::string::npos) << text;
    EXPECT_NE(text.find("; relay: can't reach"), std::string::npos) << text;

    // With neither a usable address nor a relay there is nothing to join up, so the message stands
    // alone.
    EXPECT_EQ(std::get<std::string>(open_ws(params(" "), std::nullopt, false)),
              "no server address");
}

TEST(Signaling, RelayGetsTheBearerTokenAndItsRefusalIsNamed) {
    FakeServer relay(FakeServer::Mode::Refuse401);
    // An empty server address leaves the relay as the only way, so the error carries no direct
    // part.
    auto p = params("");
    p.relay = "ws://" + relay.address() + "/r?k=1";
    auto opened = open_ws(p, std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), "relay: the relay wants a sign-in for this Talvane");
    // The token goes in a header of the upgrade request, so the relay has it before it decides.
    // The fake server keeps those headers even when it refuses.
    EXPECT_NE(relay.request_head().find("Authorization: Bearer tok"), std::string::npos);
}

TEST(Signaling, RelayThroughWhichTheStationJoins) {
    FakeServer relay(FakeServer::Mode::Accept);
    auto p = params("");
    p.relay = "ws://" + relay.address() + "/r";
    // Rules out the direct way explicitly. The relay must then get the same join message as a
    // server would.
    p.block_direct = true;
    auto opened = open_ws(p, std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<Signaling>(opened)) << std::get<std::string>(opened);
    EXPECT_TRUE(std::get<Signaling>(opened).through_relay);
    EXPECT_TRUE(relay.first_text().starts_with(R"({"type":"join")"));
}

TEST(Signaling, RelayAddressesAndTokensThatCannotBeUsed) {
    struct Case {
        std::string relay;
        std::optional<std::string> token;
        std::string error;
    };
    const Case cases[] = {
        {"ftp://relay.example.org", std::nullopt, "bad relay address ftp://relay.example.org"},
        {"wss://relay.example.org", "a\nb", "bad join token"},
        {"wss://relay .example.org", std::nullopt,
         "bad relay address wss://relay .example.org: control character or space in address"},
        {"ws://192.0.2.7/r?secret=1", "tok",
         "bad relay address ws://192.0.2.7/r: the sign-in token needs wss://"},
    };
    for (const auto& c : cases) {
        auto r = connect_relay(c.relay, c.token);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.relay;
        EXPECT_EQ(std::get<std::string>(r), c.error);
    }
}

// The address has a password before the host and a token in its query. The error names only host
// and port, so neither can reach a log.
TEST(Signaling, RelayErrorsNeverShowItsSecrets) {
    const std::string closed = closed_address();
    auto r = connect_relay("ws://user:secret@" + closed + "/r?token=abc", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "can't reach " + closed + ": Connection refused");
}

TEST(Signaling, SilentServerTimesOutTheHandshake) {
    FakeServer server(FakeServer::Mode::Silent);
    auto p = params(server.address());
    // Short, so the test is quick. The TCP connection succeeds and the request is read, so the
    // wait falls in the handshake, not in connecting.
    p.limits.direct_handshake = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto opened = open_ws(p, std::nullopt, false);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), "websocket handshake: timed out");
    // It waited for the handshake, and for the limit it was given rather than the default.
    EXPECT_GE(waited, p.limits.direct_handshake);
    EXPECT_LT(waited, OpenParams{}.limits.direct_handshake);
}

TEST(Signaling, RelayAddressesAreShownWithoutSecrets) {
    // The part before the @, the query and the fragment all go, while scheme, host, port and path
    // stay.
    EXPECT_EQ(redact_relay("wss://user:pw@relay.example.org:443/r?token=x#f"),
              "wss://relay.example.org:443/r");
    // This @ is in the path, behind the first slash, so it does not mark a user name and nothing
    // may be cut.
    EXPECT_EQ(redact_relay("wss://relay.example.org/a@b"), "wss://relay.example.org/a@b");
    EXPECT_EQ(redact_relay("ws://h"), "ws://h");
}

}  // namespace
}  // namespace engine::net

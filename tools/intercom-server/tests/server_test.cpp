// Runs the real intercom-server binary and talks to it over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "stand_in_peer.hpp"

namespace {

using namespace std::chrono_literals;
using stand_in::test::Client;
using stand_in::test::join;
using stand_in::test::ServerProcess;

TEST(IntercomServer, StationsJoinKeyAndHearEachOther) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Client a(server.port());
    Client b(server.port());
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    a.send(join("Anna", "Director"));
    const auto wa = a.expect<proto::ServerMsg::Welcome>();
    ASSERT_TRUE(wa);
    b.send(join("Ben", "Crew"));
    const auto wb = b.expect<proto::ServerMsg::Welcome>();
    ASSERT_TRUE(wb);

    a.send(proto::ClientMsg::Keys{{"stage"}, {"stage"}});
    const auto slot = b.expect<proto::ServerMsg::Slot>();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->station, wa->station_id);
    EXPECT_EQ(slot->parties, std::vector<std::string>{"stage"});

    a.send(proto::ClientMsg::Ping{77});
    const auto pong = a.expect<proto::ServerMsg::Pong>();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->t, 77u);

    ASSERT_TRUE(server.control("pongs off"));
    a.send(proto::ClientMsg::Ping{78});
    EXPECT_FALSE(a.expect<proto::ServerMsg::Pong>(300ms));
}

TEST(IntercomServer, DenialClosesTheConnection) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(server.control("deny sign_in Sign in first"));
    Client a(server.port());
    a.send(join("Anna", "Director"));
    const auto denied = a.expect<proto::ServerMsg::Denied>();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->message, "Sign in first");
    EXPECT_EQ(denied->reason, proto::DenyReason::SignIn);
    EXPECT_FALSE(a.expect<proto::ServerMsg::Welcome>(500ms));
    EXPECT_TRUE(a.closed());
}

TEST(IntercomServer, PlainHttpAndJunkAreRefused) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string junk = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, junk.data(), junk.size(), 0);
    char buf[256] = {};
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0);
    ASSERT_GT(recv(fd, buf, sizeof buf - 1, 0), 0);
    // Refused: not an upgrade, and nothing of the local interface lives at "/".
    EXPECT_TRUE(std::string(buf).starts_with("HTTP/1.1 4")) << buf;
    close(fd);

    // The server still serves stations afterwards.
    Client a(server.port());
    a.send(join("Anna", "Director"));
    EXPECT_TRUE(a.expect<proto::ServerMsg::Welcome>());
}

}  // namespace

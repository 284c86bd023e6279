#include "platform/local_server_guard.hpp"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <unistd.h>

#include "platform/bystander_process.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::FakeHttpClient;
using testing::waitUntil;

using testing::Bystander;

TEST(ProcessListensOn, TellsTheProcessThatHoldsTheListeningSocket) {
    QTcpServer loopback;
    ASSERT_TRUE(loopback.listen(QHostAddress::LocalHost, 0));
    QTcpServer everywhere;  // IPv6 and IPv4 at once, as a server bound to "::" is
    ASSERT_TRUE(everywhere.listen(QHostAddress::Any, 0));
    Bystander other;
    ASSERT_GT(other.pid(), 0);

    EXPECT_TRUE(processListensOn(getpid(), loopback.serverPort()));
    EXPECT_TRUE(processListensOn(getpid(), everywhere.serverPort()));
    EXPECT_FALSE(processListensOn(other.pid(), loopback.serverPort())) << "a squatter's port";
    EXPECT_FALSE(processListensOn(other.pid(), everywhere.serverPort()));
    EXPECT_FALSE(processListensOn(0, loopback.serverPort()));

    const quint16 port = loopback.serverPort();
    loopback.close();
    EXPECT_FALSE(processListensOn(getpid(), port)) << "nobody listens there";
}

TEST(LocalServerGuard, SendsToTheLocalPortOnlyWhileTheLaunchedServerHoldsIt) {
    FakeHttpClient inner;
    inner.responder = [](const HttpRequest&) { return HttpResponse::answer(200, "ok"); };
    qint64 pid = 0;
    bool serverHoldsPort = false;
    std::vector<qint64> checked;
    LocalServerGuard guard(inner, 7700, [&](qint64 p, quint16 port) {
        checked.push_back(p);
        EXPECT_EQ(port, 7700);
        return serverHoldsPort;
    });

    const auto send = [&](const QString& url) {
        HttpRequest request;
        request.url = QUrl(url);
        std::optional<HttpResponse> answer;
        QObject owner;
        guard.send(request, &owner, [&](const HttpResponse& r) { answer = r; });
        EXPECT_FALSE(answer.has_value()) << "answered inside the call";
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(HttpResponse{});
    };

    // No server launched yet, then one that does not hold the port.
    EXPECT_EQ(send("http://127.0.0.1:7700/status"),
              HttpResponse::failed(HttpFailure::Refused, LocalServerGuard::kRefusedText));
    guard.setServerProcess([&] { return pid; });
    pid = 4242;
    EXPECT_EQ(send("http://localhost:7700/relay").failure, HttpFailure::Refused);
    EXPECT_EQ(checked, std::vector<qint64>{4242});
    EXPECT_TRUE(inner.sent.empty());

    serverHoldsPort = true;
    EXPECT_EQ(send("http://127.0.0.1:7700/status").body, "ok");
    // Other hosts and ports are none of its business.
    serverHoldsPort = false;
    EXPECT_EQ(send("http://127.0.0.1:8080/status").body, "ok");
    EXPECT_EQ(send("https://example.org:7700/functions/x").body, "ok");
    EXPECT_EQ(inner.sent.size(), 3u);
}

TEST(LocalServerGuard, ARefusalIsNotDeliveredToAnOwnerThatIsGone) {
    FakeHttpClient inner;
    LocalServerGuard guard(inner, 7700, [](qint64, quint16) { return false; });
    bool called = false;
    {
        QObject owner;
        HttpRequest request;
        request.url = QUrl("http://127.0.0.1:7700/status");
        guard.send(request, &owner, [&](const HttpResponse&) { called = true; });
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace talvane

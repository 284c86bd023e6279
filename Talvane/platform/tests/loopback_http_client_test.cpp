#include "platform/loopback_http_client.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <optional>

#include "platform/bystander_process.hpp"
#include "platform/free_port.hpp"
#include "platform/local_http_server.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::CannedResponse;
using testing::LocalHttpServer;
using testing::ReceivedRequest;
using testing::waitUntil;

// Sends one request and waits for its answer.
std::optional<HttpResponse> exchange(LoopbackHttpClient& client, const HttpRequest& request) {
    std::optional<HttpResponse> answer;
    client.send(request, nullptr, [&](const HttpResponse& r) { answer = r; });
    waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
    return answer;
}

HttpRequest putConfig(const QByteArray& base) {
    HttpRequest request;
    request.method = "PUT";
    request.url = QUrl(QString::fromLatin1(base + "/config?apply=1"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"parties":[]})";
    return request;
}

// Nothing goes out before the other end of the connection is known to be the server's, and
// it goes out once that is known, however long the listener takes to get there.
TEST(LoopbackHttpClient, SendsOnlyOnceTheConnectionsOtherEndIsTheServers) {
    struct Case {
        const char* name;
        std::deque<PeerVerdict> verdicts;
        bool sent;
    };
    const Case cases[] = {
        {"the server's at once", {PeerVerdict::Server}, true},
        {"the server's once it took the connection",
         {PeerVerdict::NotAccepted, PeerVerdict::NotAccepted, PeerVerdict::Server},
         true},
        {"another program's", {PeerVerdict::Other}, false},
        {"another program's once it took the connection",
         {PeerVerdict::NotAccepted, PeerVerdict::Other},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(
            [](const ReceivedRequest&) { return CannedResponse::with(200, "{\"ok\":true}"); });
        ASSERT_TRUE(server.listening());
        std::deque<PeerVerdict> verdicts = c.verdicts;
        int asked = 0;
        LoopbackHttpClient client([&](quint16 serverPort, quint16 clientPort) {
            EXPECT_EQ(serverPort, server.port());
            EXPECT_NE(clientPort, 0);
            ++asked;
            const PeerVerdict next = verdicts.front();
            if (verdicts.size() > 1) verdicts.pop_front();
            return next;
        });

        const auto answer = exchange(client, putConfig(server.base()));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(asked, static_cast<int>(c.verdicts.size()));
        if (c.sent) {
            EXPECT_EQ(*answer, HttpResponse::answer(200, "{\"ok\":true}"));
            ASSERT_EQ(server.received.size(), 1u);
            const ReceivedRequest& got = server.received.front();
            EXPECT_EQ(got.method, "PUT");
            EXPECT_EQ(got.path, "/config?apply=1");
            EXPECT_EQ(got.header("Content-Type"), "application/json");
            EXPECT_EQ(got.header("Connection"), "close");
            EXPECT_EQ(got.body, R"({"parties":[]})");
        } else {
            EXPECT_EQ(*answer,
                      HttpResponse::failed(HttpFailure::Refused, LocalServerGuard::kRefusedText));
            waitUntil([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_TRUE(server.received.empty());
        }
    }
}

TEST(LoopbackHttpClient, FailuresAreValuesWithTheirKind) {
    const auto server = [](quint16) { return PeerVerdict::Server; };
    LoopbackHttpClient client([&](quint16 port, quint16) { return server(port); });

    // Nobody listens.
    HttpRequest nobody;
    nobody.url = QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(testing::freeLocalPort()));
    const auto refused = exchange(client, nobody);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->failure, HttpFailure::CannotConnect);

    // The server never answers: the request's own timeout ends it.
    LocalHttpServer silent([](const ReceivedRequest&) { return CannedResponse::silence(); });
    HttpRequest waiting;
    waiting.url = QUrl(QString::fromLatin1(silent.base() + "/status"));
    waiting.timeout = std::chrono::milliseconds(300);
    const auto late = exchange(client, waiting);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->failure, HttpFailure::TimedOut);

    // An answer over the request's limit is refused, announced or not.
    LocalHttpServer large(
        [](const ReceivedRequest&) { return CannedResponse::with(200, QByteArray(2048, 'x')); });
    HttpRequest bounded;
    bounded.url = QUrl(QString::fromLatin1(large.base() + "/status"));
    bounded.maxBodyBytes = 1024;
    EXPECT_EQ(
        exchange(client, bounded),
        HttpResponse::failed(HttpFailure::Refused, QStringLiteral("The answer was too large.")));

    // An error status is an answer like any other.
    LocalHttpServer missing(
        [](const ReceivedRequest&) { return CannedResponse::with(404, "no such request"); });
    HttpRequest gone;
    gone.method = "POST";
    gone.url = QUrl(QString::fromLatin1(missing.base() + "/requests/7/approve"));
    EXPECT_EQ(exchange(client, gone), HttpResponse::answer(404, "no such request"));
}

TEST(LoopbackHttpClient, NoAnswerReachesAnOwnerThatIsGone) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(200, "{}"); });
    LoopbackHttpClient client([](quint16, quint16) { return PeerVerdict::Server; });
    bool called = false;
    {
        QObject owner;
        client.send(putConfig(server.base()), &owner, [&](const HttpResponse&) { called = true; });
    }
    waitUntil([&] { return !server.received.empty(); }, std::chrono::seconds(5));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(called);
}

using testing::Bystander;

TEST(AcceptedBy, TellsWhoHoldsTheServersEndOfAConnection) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QTcpSocket* accepted = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (!accepted) accepted = listener.nextPendingConnection();
        return accepted && client.state() == QAbstractSocket::ConnectedState;
    }));
    Bystander other;
    ASSERT_GT(other.pid(), 0);

    EXPECT_EQ(acceptedBy(getpid(), listener.serverPort(), client.localPort()), PeerVerdict::Server);
    EXPECT_EQ(acceptedBy(other.pid(), listener.serverPort(), client.localPort()),
              PeerVerdict::Other);
    EXPECT_EQ(acceptedBy(0, listener.serverPort(), client.localPort()), PeerVerdict::Other);
    // A connection from another port is not this one.
    EXPECT_EQ(acceptedBy(getpid(), listener.serverPort(), testing::freeLocalPort()),
              PeerVerdict::Other);
}

}  // namespace
}  // namespace talvane

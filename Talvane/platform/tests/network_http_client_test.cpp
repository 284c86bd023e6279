#include "platform/network_http_client.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/local_http_server.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::CannedResponse;
using testing::LocalHttpServer;
using testing::ReceivedRequest;
using testing::waitUntil;

std::optional<HttpResponse> sendAndWait(HttpClient& client, const HttpRequest& request) {
    std::optional<HttpResponse> result;
    QObject owner;
    client.send(request, &owner, [&](const HttpResponse& r) { result = r; });
    waitUntil([&] { return result.has_value(); });
    return result;
}

TEST(NetworkHttpClient, SendsMethodHeadersAndBodyAndReturnsStatusAndBody) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(201, "{\"ok\":true}"); });
    NetworkHttpClient client;
    HttpRequest request;
    request.method = "PUT";
    request.url = QUrl(server.base() + "/config");
    request.headers = {{"Content-Type", "application/json"}, {"X-Test", "1"}};
    request.body = "{\"parties\":[]}";

    const auto response = sendAndWait(client, request);
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, HttpResponse::answer(201, "{\"ok\":true}"));
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0].method, "PUT");
    EXPECT_EQ(server.received[0].path, "/config");
    EXPECT_EQ(server.received[0].header("X-Test"), "1");
    EXPECT_EQ(server.received[0].body, "{\"parties\":[]}");
}

TEST(NetworkHttpClient, ErrorStatusesAreAnswersNotFailures) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(404, "missing"); });
    NetworkHttpClient client;
    const auto response = sendAndWait(client, HttpRequest{"POST", QUrl(server.base() + "/x"), {}, {}, {}});
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->failure);
    EXPECT_EQ(response->status, 404);
    EXPECT_FALSE(response->succeeded());
}

TEST(NetworkHttpClient, ReportsTransportFailures) {
    LocalHttpServer silent([](const ReceivedRequest&) { return CannedResponse::silence(); });
    NetworkHttpClient client;
    const auto timedOut = sendAndWait(
        client, HttpRequest{"GET", QUrl(silent.base() + "/status"), {}, {}, std::chrono::milliseconds(200)});
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->failure, HttpFailure::TimedOut);

    quint16 closedPort = 0;
    {
        LocalHttpServer gone([](const ReceivedRequest&) { return CannedResponse::with(200); });
        closedPort = gone.port();
    }
    const auto refused = sendAndWait(
        client, HttpRequest{"GET", QUrl(QString("http://127.0.0.1:%1/").arg(closedPort)), {}, {}, {}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failure, HttpFailure::CannotConnect);
}

TEST(NetworkHttpClient, FollowsRedirectsOnlyWithinTheOrigin) {
    LocalHttpServer other([](const ReceivedRequest&) { return CannedResponse::with(200, "elsewhere"); });
    LocalHttpServer server([&](const ReceivedRequest& r) {
        if (r.path == "/same") return CannedResponse::redirect("/target");
        if (r.path == "/away") return CannedResponse::redirect(other.base() + "/steal");
        return CannedResponse::with(200, "here");
    });
    NetworkHttpClient client;
    const auto same = sendAndWait(client, HttpRequest{"GET", QUrl(server.base() + "/same"), {{"X-Key", "k"}}, {}, {}});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->body, "here");

    const auto away = sendAndWait(client, HttpRequest{"GET", QUrl(server.base() + "/away"), {{"X-Key", "k"}}, {}, {}});
    ASSERT_TRUE(away);
    EXPECT_TRUE(away->failure || away->status == 302);
    EXPECT_TRUE(other.received.empty());
}

TEST(NetworkHttpClient, NoCompletionAfterTheOwnerIsGone) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(200, "late"); });
    NetworkHttpClient client;
    bool called = false;
    {
        QObject owner;
        client.send(HttpRequest{"GET", QUrl(server.base() + "/"), {}, {}, {}}, &owner,
                    [&](const HttpResponse&) { called = true; });
    }
    waitUntil([&] { return !server.received.empty(); });
    // Let the answer arrive and be dropped.
    std::optional<HttpResponse> marker;
    QObject owner2;
    client.send(HttpRequest{"GET", QUrl(server.base() + "/"), {}, {}, {}}, &owner2,
                [&](const HttpResponse& r) { marker = r; });
    waitUntil([&] { return marker.has_value(); });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace talvane

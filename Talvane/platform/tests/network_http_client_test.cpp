/*
 * Sends requests through NetworkHttpClient to local servers with canned answers and checks what
 * counts as an answer, what as a failure and when nobody is told. Tests build a request with
 * request(), adjust its timeout or size cap where that matters, and mostly pass it to
 * sendAndWait(), which returns what the callback received. The servers also record what reached
 * them, which is how a test can show that something was not sent.
 */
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

// Sets only the method, address and headers. The timeout and the size cap keep the defaults of
// HttpRequest, which the 4 MiB test relies on.
HttpRequest request(QByteArray method, const QString& url,
                    std::vector<std::pair<QByteArray, QByteArray>> headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = QUrl(url);
    r.headers = std::move(headers);
    return r;
}

std::optional<HttpResponse> sendAndWait(HttpClient& client, const HttpRequest& request) {
    std::optional<HttpResponse> result;
    // Declared after result and so destroyed before it. If the wait gives up, the owner is gone
    // first, and a late answer is dropped instead of being written into a variable that no longer
    // exists.
    QObject owner;
    client.send(request, &owner, [&](const HttpResponse& r) { result = r; });
    waitUntil([&] { return result.has_value(); });
    return result;
}

TEST(NetworkHttpClient, SendsMethodHeadersAndBodyAndReturnsStatusAndBody) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(201, "{\"ok\":true}"); });
    NetworkHttpClient client;
    HttpRequest put = request("PUT", server.base() + "/config",
                              {{"Content-Type", "application/json"}, {"X-Test", "1"}});
    put.body = "{\"parties\":[]}";

    const auto response = sendAndWait(client, put);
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
    const auto response = sendAndWait(client, request("POST", server.base() + "/x"));
    ASSERT_TRUE(response);
    // failure tells whether an answer came at all, succeeded() also looks at the status. A 404 has
    // no failure and still hasn't succeeded, so callers must not take one for the other.
    EXPECT_FALSE(response->failure);
    EXPECT_EQ(response->status, 404);
    EXPECT_FALSE(response->succeeded());
}

TEST(NetworkHttpClient, ReportsTransportFailures) {
    LocalHttpServer silent([](const ReceivedRequest&) { return CannedResponse::silence(); });
    NetworkHttpClient client;
    HttpRequest slow = request("GET", silent.base() + "/status");
    slow.timeout = std::chrono::milliseconds(200);
    const auto timedOut = sendAndWait(client, slow);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->failure, HttpFailure::TimedOut);

    quint16 closedPort = 0;
    {
        LocalHttpServer gone([](const ReceivedRequest&) { return CannedResponse::with(200); });
        // Only the number outlives the block. The server is destroyed at its end and no longer
        // listens there, so the connection is turned down, unlike the silent server above, which
        // accepts and never answers.
        closedPort = gone.port();
    }
    const auto refused = sendAndWait(
        client, request("GET", QString("http://127.0.0.1:%1/").arg(closedPort)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failure, HttpFailure::CannotConnect);
}

TEST(NetworkHttpClient, AbandonsAnswersOverTheSizeCap) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(200, QByteArray(64 * 1024, 'x')); });
    NetworkHttpClient client;
    HttpRequest capped = request("GET", server.base() + "/photo.png");
    capped.maxBodyBytes = 1024;
    const auto response = sendAndWait(client, capped);
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, HttpResponse::tooLarge(64 * 1024)) << "with its length as announced";

    // The cap is inclusive: a body of 65536 bytes passes a cap of 65536, while the cap of 1024
    // above stopped the same body.
    capped.maxBodyBytes = 64 * 1024;
    EXPECT_TRUE(sendAndWait(client, capped)->succeeded());
}

TEST(NetworkHttpClient, ARequestWithoutItsOwnCapIsCappedAt4MiB) {
    LocalHttpServer server([](const ReceivedRequest& r) {
        // The two sides of the default limit: 4194304 bytes fit and 4194305 don't. One byte apart,
        // they would show a comparison that is off by one.
        return CannedResponse::with(200, QByteArray(r.path == "/big" ? 4 * 1024 * 1024 + 1 : 4 * 1024 * 1024, 'x'));
    });
    NetworkHttpClient client;
    const auto big = sendAndWait(client, request("GET", server.base() + "/big"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->failure, HttpFailure::TooLarge);
    EXPECT_EQ(big->failureText, QStringLiteral("The answer was too large."));
    const auto fits = sendAndWait(client, request("GET", server.base() + "/fits"));
    ASSERT_TRUE(fits);
    EXPECT_TRUE(fits->succeeded());
}

TEST(NetworkHttpClient, FollowsRedirectsOnlyWithinTheOrigin) {
    // Its own port makes it a different origin although the host is the same. It comes before
    // server because that server's handler refers to it and must not outlive it.
    LocalHttpServer other([](const ReceivedRequest&) { return CannedResponse::with(200, "elsewhere"); });
    LocalHttpServer server([&](const ReceivedRequest& r) {
        if (r.path == "/same") return CannedResponse::redirect("/target");
        if (r.path == "/away") return CannedResponse::redirect(other.base() + "/steal");
        return CannedResponse::with(200, "here");
    });
    NetworkHttpClient client;
    // The relative redirect stays on the same server, so the body must come from the second
    // request, to /target, and not from the redirect itself.
    const auto same = sendAndWait(client, request("GET", server.base() + "/same", {{"X-Key", "k"}}));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->body, "here");

    const auto away = sendAndWait(client, request("GET", server.base() + "/away", {{"X-Key", "k"}}));
    ASSERT_TRUE(away);
    // Both ways of not following are accepted, a failure or the 302 handed back as it is. What is
    // fixed is the next line: the other server sees no request, and so never the X-Key header
    // either.
    EXPECT_TRUE(away->failure || away->status == 302);
    EXPECT_TRUE(other.received.empty());
}

TEST(NetworkHttpClient, NoCompletionAfterTheOwnerIsGone) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(200, "late"); });
    NetworkHttpClient client;
    bool called = false;
    {
        QObject owner;
        client.send(request("GET", server.base() + "/"), &owner,
                    [&](const HttpResponse&) { called = true; });
    }
    waitUntil([&] { return !server.received.empty(); });
    // Let the answer arrive and be dropped.
    std::optional<HttpResponse> marker;
    QObject owner2;
    // A second round trip in place of a fixed pause. It starts only after the first request was
    // seen at the server, so by the time its answer is in, the first answer has had a full
    // exchange's time to arrive.
    client.send(request("GET", server.base() + "/"), &owner2,
                [&](const HttpResponse& r) { marker = r; });
    waitUntil([&] { return marker.has_value(); });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace talvane

// The one place that addresses the media server this application launches.

#include <gtest/gtest.h>

#include <QObject>
#include <functional>
#include <vector>

#include "platform/fake_http_client.hpp"
#include "server/local_server.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpClient;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// The guest and relay settings travel in the clear: whatever is sent, and on whichever port the
// server listens, it goes to 127.0.0.1 and never to another computer.
TEST(LocalServer, EveryRequestGoesToLoopbackOnTheServersPort) {
    const Headers json{{"Content-Type", "application/json"}};
    for (const quint16 port : {LocalServer::defaultPort, quint16(51234)}) {
        FakeHttpClient http;
        const LocalServer server(http, port);
        QObject owner;
        const auto ignore = [](const HttpResponse&) {};
        const struct {
            std::function<void()> send;
            QByteArray method;
            QString path;
            QByteArray body;
            Headers headers;
        } cases[] = {
            {[&] { server.status(&owner, 2s, ignore); }, "GET", "/status", "", {}},
            {[&] { server.put(LocalServer::Resource::Config, "{\"roles\":[]}", &owner, 2s, ignore); },
             "PUT", "/config", "{\"roles\":[]}", json},
            {[&] { server.put(LocalServer::Resource::Auth, "null", &owner, 2s, ignore); }, "PUT",
             "/auth", "null", json},
            {[&] { server.put(LocalServer::Resource::Relay, "null", &owner, 2s, ignore); }, "PUT",
             "/relay", "null", json},
            {[&] { server.approveRequest(42, "Camera", &owner, 2s, ignore); }, "POST",
             "/requests/42/approve", R"({"role":"Camera"})", json},
            {[&] { server.declineRequest(18446744073709551615ull, &owner, 2s, ignore); }, "POST",
             "/requests/18446744073709551615/decline", "", json},
            // Names from the show go out as they are written, quotes and controls escaped.
            {[&] { server.moveStation(7, "B\u00FChne \"A\"\t1", &owner, 2s, ignore); }, "POST",
             "/stations/7/move", "{\"role\":\"B\xC3\xBC" "hne \\\"A\\\"\\t1\"}", json},
            {[&] { server.removeStation(4294967295u, &owner, 2s, ignore); }, "POST",
             "/stations/4294967295/remove", "", json},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.toStdString() + " on port " + std::to_string(port));
            http.sent.clear();
            c.send();
            ASSERT_EQ(http.sent.size(), 1u);
            const HttpRequest& sent = http.sent[0];
            EXPECT_EQ(sent.url.toString(), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(c.path));
            EXPECT_EQ(sent.url.host(), "127.0.0.1");
            EXPECT_EQ(sent.url.port(), port);
            EXPECT_EQ(sent.method, c.method);
            EXPECT_EQ(sent.body, c.body);
            EXPECT_EQ(sent.headers, c.headers);
            EXPECT_EQ(sent.timeout, 2s);
        }
        EXPECT_EQ(server.address(), QStringLiteral("127.0.0.1:%1").arg(port));
        EXPECT_EQ(server.port(), port);
    }
}

// A status document larger than any real server sends is refused before it is held.
TEST(LocalServer, TheStatusAnswerIsCappedAndOtherAnswersAreNot) {
    FakeHttpClient http;
    const LocalServer server(http);
    server.status(nullptr, 2s, [](const HttpResponse&) {});
    server.put(LocalServer::Resource::Auth, "null", nullptr, 2s, [](const HttpResponse&) {});
    ASSERT_EQ(http.sent.size(), 2u);
    EXPECT_EQ(http.sent[0].maxBodyBytes, 1024 * 1024);
    EXPECT_EQ(http.sent[1].maxBodyBytes, HttpRequest::kDefaultMaxBodyBytes);
}

}  // namespace
}  // namespace talvane

#pragma once

// A stand-in organisation service and a stand-in media server on loopback, and a link wired to
// both through the real HTTP client.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>
#include <map>
#include <memory>

#include "cloud/quorvel_link.hpp"
#include "records_printing.hpp"
#include "platform/local_http_server.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane::testing {

inline QJsonObject jsonObject(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

// `{"result": <result>}` with status 200.
inline CannedResponse result(const QByteArray& resultJson) {
    return CannedResponse::with(200, "{\"result\":" + resultJson + "}");
}

class CloudFixture : public ::testing::Test {
  protected:
    // Answers per cloud function; a function without an answer gets a 404 with a service error.
    std::map<QByteArray, CannedResponse> answers;
    CannedResponse mediaAnswer = CannedResponse::with(200, "{}");

    LocalHttpServer service{[this](const ReceivedRequest& r) {
        const QByteArray prefix = "/prod/functions/";
        if (r.method == "POST" && r.path.startsWith(prefix)) {
            const auto it = answers.find(r.path.mid(prefix.size()));
            if (it != answers.end()) return it->second;
        }
        return CannedResponse::with(404, R"({"error":"unknown function"})");
    }};
    LocalHttpServer media{[this](const ReceivedRequest&) { return mediaAnswer; }};

    QTemporaryDir folder;
    UserDefaults defaults;
    NetworkHttpClient http;

    QuorvelConfig config() const {
        return QuorvelConfig{QUrl(QString::fromLatin1(service.base()) + "/prod/"), "app-1", "client-1"};
    }
    // The stand-in media server, as the application's own would be reached.
    LocalServer mediaServer() { return LocalServer(http, media.port()); }

    std::unique_ptr<QuorvelLink> makeLink(QuorvelLink::Timings timings = {}) {
        QuorvelLink::Environment environment;
        environment.osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
        environment.appVersion = QStringLiteral("1.4.2");
        environment.now = [this] { return now; };
        return std::make_unique<QuorvelLink>(defaults, http, folder.path(), config(), environment, timings);
    }

    // Starts a flow and runs the event loop until it says it is done.
    template <typename Flow>
    void run(Flow flow) {
        bool done = false;
        flow([&done] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; })) << "the flow never finished";
    }

    std::vector<ReceivedRequest> serviceCalls(const QByteArray& function) const {
        std::vector<ReceivedRequest> calls;
        for (const auto& r : service.received)
            if (r.path == "/prod/functions/" + function) calls.push_back(r);
        return calls;
    }
    std::vector<ReceivedRequest> mediaPuts(const QByteArray& path) const {
        std::vector<ReceivedRequest> puts;
        for (const auto& r : media.received)
            if (r.method == "PUT" && r.path == path) puts.push_back(r);
        return puts;
    }

    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
};

}  // namespace talvane::testing

// The cloud link's guest and relay settings handed to the real stand-in media server: the files
// it is started with, and the PUT requests it takes while running.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <sys/stat.h>

#include "cloud/quorvel_link.hpp"
#include "platform/local_http_server.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using testing::CannedResponse;
using testing::waitUntil;

// One stand-in server process on loopback, given the link's two files on its command line as the
// application's supervisor gives them.
class StandInServer {
  public:
    StandInServer(const QString& authPath, const QString& relayPath) {
        process_.setProgram(QStringLiteral(INTERCOM_SERVER_PATH));
        process_.setArguments({"--name", "cloud-test", "--http-port", "0", "--bind", "127.0.0.1", "--auth",
                               authPath, "--relay-config", relayPath});
        process_.start();
        waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; });
        const QByteArray line = process_.readLine();
        const qsizetype at = line.lastIndexOf("port ");
        if (at >= 0) port_ = line.mid(at + 5).trimmed().toUShort();
    }
    ~StandInServer() {
        process_.terminate();
        process_.waitForFinished(10000);
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    quint16 port() const { return port_; }

    QJsonObject status(HttpClient& http) const {
        std::optional<HttpResponse> answer;
        QObject owner;
        HttpRequest request;
        request.url = QUrl("http://" + address() + "/status");
        request.timeout = std::chrono::seconds(3);
        http.send(request, &owner, [&](const HttpResponse& r) { answer = r; });
        waitUntil([&] { return answer.has_value(); });
        return answer ? QJsonDocument::fromJson(answer->body).object() : QJsonObject();
    }

  private:
    QProcess process_;
    quint16 port_ = 0;
};

unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

class CloudWithStandInServer : public ::testing::Test {
  protected:
    std::unique_ptr<QuorvelLink> makeLink() {
        const QuorvelConfig config{QUrl(QString::fromLatin1(service.base()) + "/prod"), "app-1", "client-1"};
        return std::make_unique<QuorvelLink>(defaults, http, folder.path(), config);
    }
    template <typename Flow>
    void run(Flow flow) {
        bool done = false;
        flow([&done] { done = true; });
        ASSERT_TRUE(waitUntil([&done] { return done; }));
    }
    // The stand-in, as the application's own server is reached.
    LocalServer local(const StandInServer& server) { return LocalServer(http, server.port()); }

    QByteArray heartbeatAnswer = R"({"result":{"publicKey":"pk-1","relay":{"url":"wss://relay.example/r/1","token":"tok-1"}}})";
    testing::LocalHttpServer service{[this](const testing::ReceivedRequest&) {
        return CannedResponse::with(heartbeatAnswer.startsWith("{\"error\"") ? 404 : 200, heartbeatAnswer);
    }};
    QTemporaryDir folder;
    UserDefaults defaults;
    NetworkHttpClient http;
};

TEST_F(CloudWithStandInServer, TheServerTakesTheSettingsAndStartsWithThemAgain) {
    auto link = makeLink();
    auto server = std::make_unique<StandInServer>(link->authPath(), link->relayPath());
    ASSERT_NE(server->port(), 0) << "the stand-in server did not start";

    link->setLink(QuorvelLink::Link{"srv-1", "Grace", "pk-1"});
    link->setRemoteAccess(true);
    run([&](auto done) { link->pushAuth(local(*server), done); });
    run([&](auto done) {
        link->heartbeat("Booth", {}, 0, QJsonObject{}, local(*server), "off", done);
    });

    EXPECT_TRUE(link->serverRelay().has_value());
    EXPECT_EQ(link->serverRelay()->grant, (QuorvelLink::RelayGrant{"wss://relay.example/r/1", "tok-1"}));
    EXPECT_EQ(server->status(http).value("relay"), "unavailable");
    for (const QString& path : {link->authPath(), link->relayPath()}) EXPECT_EQ(modeOf(path), 0600u) << path.toStdString();

    // A new server process begins with what was last handed over.
    server.reset();
    server = std::make_unique<StandInServer>(link->authPath(), link->relayPath());
    ASSERT_NE(server->port(), 0);
    EXPECT_EQ(server->status(http).value("relay"), "unavailable");

    // Withdrawn while no server runs: the file goes, nothing is marked, the next server starts
    // without a relay, and the next push of the grant reaches it.
    const LocalServer last = local(*server);
    server.reset();
    run([&](auto done) { link->pushRelay(std::nullopt, last, done); });
    EXPECT_FALSE(QFile::exists(link->relayPath()));
    EXPECT_EQ(link->serverRelay()->grant, (QuorvelLink::RelayGrant{"wss://relay.example/r/1", "tok-1"}));
    server = std::make_unique<StandInServer>(link->authPath(), link->relayPath());
    ASSERT_NE(server->port(), 0);
    EXPECT_FALSE(server->status(http).contains("relay"));
    run([&](auto done) { link->pushRelay(QuorvelLink::RelayGrant{"wss://relay.example/r/1", "tok-2"}, local(*server), done); });
    EXPECT_EQ(server->status(http).value("relay"), "unavailable");

    // The service says the station is gone: both settings are withdrawn from the running server.
    heartbeatAnswer = R"({"error":"This Talvane was removed from Grace."})";
    run([&](auto done) {
        link->heartbeat("Booth", {}, 0, QJsonObject{}, local(*server), "unavailable", done);
    });
    EXPECT_FALSE(link->link());
    EXPECT_FALSE(link->serverRelay()->grant);
    EXPECT_FALSE(server->status(http).contains("relay"));
    EXPECT_FALSE(QFile::exists(link->authPath()));
    EXPECT_FALSE(QFile::exists(link->relayPath()));
}

}  // namespace
}  // namespace talvane

// The director station and the program feeds, on real engines, against the real stand-in media
// server behind the port check the application uses: when the server dies, or is restarted under a
// new name, and another program takes its port before the next launch, nothing of the stations
// reaches that program; they stay on meanwhile and join the next launch once it holds the port and
// answers, the director talking where it talked before.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>

#include <sys/types.h>

#include "model/stations_on_stand_in.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// A program that listens on the port and notes everything anyone sends it.
class Squatter {
  public:
    bool listen(quint16 port) {
        if (!server_.listen(QHostAddress::LocalHost, port)) return false;
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { heard += socket->readAll(); });
            }
        });
        return true;
    }
    void close() { server_.close(); }

    QByteArray heard;

  private:
    QTcpServer server_;
};

using testing::ServerGoes;

class StationsAndServerPortTest : public testing::StationsOnStandIn,
                                  public ::testing::WithParamInterface<ServerGoes> {};

TEST_P(StationsAndServerPortTest,
       NothingOfTheStationsReachesAProgramThatTakesThePortOfAServerThatWent) {
    model->startDirector();
    ASSERT_TRUE(waitUntil([&] { return allJoined(); }, 30s)) << model->server().log().join("\n").toStdString();
    DirectorStation& director = model->director();
    ASSERT_TRUE(waitUntil([&] { return !director.crewParties().empty(); }, 30s));
    const std::string party = director.crewParties().front().id;
    director.toggleTalk(party);
    ASSERT_TRUE(
        waitUntil([&] { return directorTalking().contains(QString::fromStdString(party)); }, 30s));

    // The server goes; another program binds its port as soon as the port is free.
    const qint64 pid = model->server().processId();
    ASSERT_GT(pid, 0);
    if (GetParam() == ServerGoes::dies)
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    else
        model->rename(QStringLiteral("Main Campus"));
    Squatter squatter;
    ASSERT_TRUE(waitUntil([&] { return squatter.listen(port); }, 10s));

    // Through the restart delay and a relaunch that can't have the port, the program hears
    // nothing: no join, no token, no offer, not even a status poll that was on its way when the
    // server went. It may see a connection, on which nothing is sent. The stations stay on.
    waitUntil([] { return false; }, 4s);
    EXPECT_FALSE(model->server().state().isRunning());
    EXPECT_NE(director.timer(), nullptr);
    EXPECT_EQ(director.talk(), std::set<std::string>{party});
    EXPECT_EQ(model->feeds().server(), model->localServer().address());
    EXPECT_TRUE(squatter.heard.isEmpty()) << squatter.heard.left(400).toStdString();

    // The program lets go: the next launch takes the port, answers, and the stations join it, the
    // director talking where it did.
    squatter.close();
    ASSERT_TRUE(waitUntil([&] { return model->server().state().isRunning() && allJoined(); }, 30s))
        << model->server().log().join("\n").toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return directorTalking().contains(QString::fromStdString(party)); }, 30s))
        << directorTalking().join(",").toStdString();
    EXPECT_TRUE(squatter.heard.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(ServerGoes, StationsAndServerPortTest,
                         ::testing::Values(ServerGoes::dies, ServerGoes::renamed),
                         testing::serverGoesName);

}  // namespace
}  // namespace talvane

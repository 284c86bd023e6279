// The director station and the program feeds, on real engines, against the real stand-in media
// server behind the port check the application uses: when the server dies and another program
// takes its port before the restart, nothing of the stations reaches that program, and they join
// the next launch once it holds the port and answers.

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

class StationsAndServerPortTest : public testing::StationsOnStandIn {};

TEST_F(StationsAndServerPortTest, NothingOfTheStationsReachesAProgramThatTakesThePortOfADeadServer) {
    model->startDirector();
    ASSERT_TRUE(waitUntil([&] { return allJoined(); }, 30s)) << model->server().log().join("\n").toStdString();

    // The server dies; another program binds its port as soon as the port is free.
    const qint64 pid = model->server().processId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    Squatter squatter;
    ASSERT_TRUE(waitUntil([&] { return squatter.listen(port); }, 10s));

    // Through the restart delay and a relaunch that can't have the port, the program hears
    // nothing: no join, no token, no offer, not even a status poll that was on its way when the
    // server died. It may see a connection, on which nothing is sent.
    waitUntil([] { return false; }, 4s);
    EXPECT_FALSE(model->server().state().isRunning());
    EXPECT_EQ(model->director().timer(), nullptr);
    EXPECT_EQ(model->feeds().server(), std::nullopt);
    EXPECT_TRUE(squatter.heard.isEmpty()) << squatter.heard.left(400).toStdString();

    // The program lets go: the next launch takes the port, answers, and the stations join it.
    squatter.close();
    ASSERT_TRUE(waitUntil([&] { return model->server().state().isRunning() && allJoined(); }, 30s))
        << model->server().log().join("\n").toStdString();
    EXPECT_NE(model->director().timer(), nullptr);
    EXPECT_TRUE(squatter.heard.isEmpty());
}

}  // namespace
}  // namespace talvane

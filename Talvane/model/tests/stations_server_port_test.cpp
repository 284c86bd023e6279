// The director station and the program feeds, on real engines, against the real stand-in media
// server behind the port check the application uses: when the server dies and another program
// takes its port before the restart, nothing of the stations reaches that program, and they join
// the next launch once it holds the port and answers.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <memory>

#include <sys/types.h>

#include "director/director_fakes.hpp"
#include "feeds/feed_fakes.hpp"
#include "model/model_fakes.hpp"
#include "model/talvane_model.hpp"
#include "platform/fake_login_item.hpp"
#include "platform/fake_notification_center.hpp"
#include "platform/fake_power_activity.hpp"
#include "platform/fake_updater.hpp"
#include "platform/free_port.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/loopback_http_client.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/ticking.hpp"
#include "server/stand_in_setup.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// A feed's capture that always delivers, in front of a real engine.
class EngineCapture final : public FeedCaptureApi {
  public:
    std::optional<QString> start(const AudioInput&, std::int64_t, std::optional<std::int64_t>) override {
        capturing_ = true;
        return std::nullopt;
    }
    void stop() override { capturing_ = false; }
    bool isCapturing() const override { return capturing_; }
    std::uint64_t lastRender() const override { return clockNanoseconds(); }
    std::uint64_t clockNanoseconds() const override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    StationEngine& engine() override { return engine_; }

  private:
    bool capturing_ = false;
    IntercomStationEngine engine_;
};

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

class StationsAndServerPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        port = testing::freeLocalPort();
        loopback = std::make_unique<LoopbackHttpClient>([this](quint16 serverPort, quint16 clientPort) {
            return acceptedBy(guard->serverProcess(), serverPort, clientPort);
        });
        guard = std::make_unique<LocalServerGuard>(network, port, processListensOn, loopback.get());
        TalvaneModel::Parts parts;
        parts.server = [this] {
            ServerController::Options options = testing::standInServerOptions(dir.path(), power);
            options.timings.restartDelay = 1s;
            auto server = std::make_unique<ServerController>(LocalServer(*guard, port), options);
            guard->setServerProcess([launched = server.get()] { return launched->processId(); });
            return server;
        };
        parts.feeds = [this] {
            FeedEnvironment environment;
            environment.makeCapture = [] { return std::make_unique<EngineCapture>(); };
            environment.inputs = inputs;
            environment.timers = std::make_shared<QtTimerFactory>();
            environment.clock = std::make_shared<SteadyMonotonicClock>();
            return std::make_unique<FeedStore>(defaults, environment);
        };
        parts.show = [this] { return std::make_unique<ShowConfigStore>(dir.path()); };
        parts.director = [this] {
            DirectorStation::Parts station = stationParts.take();
            station.engine = std::make_unique<IntercomStationEngine>();
            station.timers = std::make_unique<QtTimerFactory>();
            station.clock = std::make_unique<SteadyMonotonicClock>();
            return std::make_unique<DirectorStation>(defaults, std::move(station));
        };
        parts.quorvel = [this] { return services.makeQuorvel(); };
        parts.updates = [this] { return std::make_unique<Updates>(updater, alert, AppVersion{}); };
        model = std::make_unique<TalvaneModel>(
            std::move(parts),
            TalvaneModel::Environment{defaults, notifications, loginItem, microphone,
                                      [] { return std::optional<QString>(QStringLiteral("Stage Computer")); },
                                      [] {}, [] {}, 60000ms});
        ASSERT_TRUE(waitUntil([&] { return model->server().state().isRunning(); }))
            << model->server().log().join("\n").toStdString();
    }

    void TearDown() override {
        if (!model) return;
        model->quit();
        waitUntil([&] { return model->server().lingeringProcesses() == 0; });
    }

    // The stations the server lists by name: the director station and the two feeds.
    bool allJoined() const {
        const auto& status = model->server().status();
        if (!status) return false;
        int found = 0;
        for (const auto& station : status->stations)
            if (station.name == "Director" || station.name == "Program" || station.name == "Pastor") ++found;
        return found == 3;
    }

    QTemporaryDir dir;
    quint16 port = 0;
    NetworkHttpClient network;
    // As in the application: requests to the port go out only while the launched server holds
    // it, and only on a connection whose other end is the server's.
    std::unique_ptr<LoopbackHttpClient> loopback;
    std::unique_ptr<LocalServerGuard> guard;
    testing::Journal journal;
    UserDefaults defaults;
    testing::FakePowerActivity power;
    testing::FakeNotificationCenter center{&journal};
    SignalNotifications notifications{center};
    testing::FakeLoginItem loginItem;
    testing::FakeMicrophoneAccess microphone{&journal};
    testing::FakeUpdater updater;
    testing::FakeRelaunchAlert alert;
    // Writes the two feeds ("Program", "Pastor") on the input "desk" into the settings.
    testing::ModelServices services{journal, defaults, dir.path()};
    testing::CallLog inputLog;
    std::shared_ptr<testing::FakeAudioInputs> inputs = [this] {
        auto list = std::make_shared<testing::FakeAudioInputs>(inputLog);
        list->inputs = {testing::audioInput("desk", "Desk Mic", 2)};
        return list;
    }();
    testing::CallLog stationLog;
    testing::FakeStationParts stationParts{stationLog};
    std::unique_ptr<TalvaneModel> model;
};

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

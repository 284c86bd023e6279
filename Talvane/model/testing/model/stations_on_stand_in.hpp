#pragma once

// The application model on the real stand-in media server, with the director station and two
// program feeds on real engines, behind the port check the application uses.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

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

namespace talvane::testing {

using namespace std::chrono_literals;

// A feed's capture that always delivers, in front of a real engine.
class EngineCapture final : public FeedCaptureApi {
  public:
    std::optional<QString> start(const AudioInput&, std::int64_t,
                                 std::optional<std::int64_t>) override {
        capturing_ = true;
        return std::nullopt;
    }
    void stop() override { capturing_ = false; }
    bool isCapturing() const override { return capturing_; }
    std::uint64_t lastRender() const override { return clockNanoseconds(); }
    std::uint64_t clockNanoseconds() const override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    StationEngine& engine() override { return engine_; }

  private:
    bool capturing_ = false;
    IntercomStationEngine engine_;
};

class StationsOnStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        port = testing::freeLocalPort();
        loopback =
            std::make_unique<LoopbackHttpClient>([this](quint16 serverPort, quint16 clientPort) {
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
            if (directorAudio) station.audio = directorAudio();
            station.timers = std::make_unique<QtTimerFactory>();
            station.clock = std::make_unique<SteadyMonotonicClock>();
            return std::make_unique<DirectorStation>(defaults, std::move(station));
        };
        parts.quorvel = [this] { return services.makeQuorvel(); };
        parts.updates = [this] { return std::make_unique<Updates>(updater, alert, AppVersion{}); };
        model = std::make_unique<TalvaneModel>(
            std::move(parts),
            TalvaneModel::Environment{
                defaults, notifications, loginItem, microphone,
                [] { return std::optional<QString>(QStringLiteral("Stage Computer")); }, [] {},
                [] {}, 60000ms});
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
            if (station.name == "Director" || station.name == "Program" || station.name == "Pastor")
                ++found;
        return found == 3;
    }

    // What the server lists the director as talking on.
    QStringList directorTalking() const {
        const auto& status = model->server().status();
        if (!status) return {};
        for (const auto& station : status->stations)
            if (station.name == "Director") return station.talking;
        return {};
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
    // The director's audio, set before the set-up; a fake that moves nothing when unset.
    std::function<std::unique_ptr<DuplexAudio>()> directorAudio;
    std::unique_ptr<TalvaneModel> model;
};

// How the server goes in a test of a restart: it dies, or the station is renamed and the server
// restarted.
enum class ServerGoes { dies, renamed };

inline std::string serverGoesName(const ::testing::TestParamInfo<ServerGoes>& named) {
    return named.param == ServerGoes::dies ? "Dies" : "IsRenamed";
}

}  // namespace talvane::testing

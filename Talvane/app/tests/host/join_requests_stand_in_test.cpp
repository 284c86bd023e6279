// The join requests and the crew section against the application model and the real stand-in
// media server: guests ask to join over its signalling socket, and what the operator does in the
// views shows up in the server's room.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTcpServer>
#include <QTemporaryDir>

#include "model/talvane_model.hpp"
#include "main_window/crew_view.hpp"
#include "shared/join_requests.hpp"
#include "app/app_host.hpp"
#include "shared/person_menu.hpp"
#include "views_testing/main_rig.hpp"
#include "model/model_fakes.hpp"
#include "platform/fake_login_item.hpp"
#include "platform/fake_notification_center.hpp"
#include "platform/fake_power_activity.hpp"
#include "platform/fake_updater.hpp"
#include "platform/free_port.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "server/stand_in_setup.hpp"
#include "stand_in/stand_in_peer.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using talvane::testing::waitUntil;
namespace peer = stand_in::test;
using testing::guestJoin;

// Runs the model and its host against a real server process over real HTTP, while the desktop
// services are fakes. A test acts either as a guest, through a peer socket on the same port, or as
// the operator, through a view built on the host, and then waits for the model's status to show
// the result.
class StandInViewsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Guests ask to join and wait for the operator; the show has the roles offered.
        ASSERT_TRUE(testing::letGuestsAskToJoin(dir.path()));
        QFile show(dir.filePath("show.json"));
        ASSERT_TRUE(show.open(QIODevice::WriteOnly));
        // Director comes first but manages, so a guest's card preselects Camera, the next role in
        // the list. Both tests rely on this order.
        show.write(R"({"parties":[{"id":"cams","name":"Cameras","color":"teal","program":false}],
                       "roles":[{"name":"Director","listen":["cams"],"manages":true},
                                {"name":"Camera","listen":["cams"]},{"name":"Audio","listen":["cams"]}],
                       "teams":[]})");
        // Closing writes out what QFile still buffers, so whatever reads the folder from here on
        // finds the whole show.
        show.close();

        // Chosen before the model is built, because the server factory reads this member through
        // its captured pointer. The peers in the tests connect to the same port.
        port = testing::freeLocalPort();
        TalvaneModel::Parts parts;
        // The factories capture the fixture and hand its members on by reference, so those members
        // have to outlive the model.
        parts.server = [this] {
            return std::make_unique<ServerController>(LocalServer(http, port),
                                                      testing::standInServerOptions(dir.path(), power));
        };
        parts.feeds = [this] { return services.makeFeeds(); };
        parts.show = [this] { return std::make_unique<ShowConfigStore>(dir.path()); };
        parts.director = [this] { return services.makeDirector(); };
        parts.quorvel = [this] { return services.makeQuorvel(); };
        parts.updates = [this] { return std::make_unique<Updates>(updater, alert, AppVersion{}); };
        model = std::make_unique<TalvaneModel>(
            std::move(parts),
            TalvaneModel::Environment{rig.defaults, notifications, loginItem, microphone,
                                      [] { return std::optional<QString>(QStringLiteral("Stage Mac")); },
                                      [] {}, [] {}, std::chrono::milliseconds(60000)});
        host = std::make_unique<AppHost>(
            *model, AppHost::Services{*rig.voice,
                                               rig.defaults, [] { return std::vector<AudioInput>{}; }, {}, {}, {}});
        // The tests need a server that answers. If it does not come up, its log is printed, since
        // the reason lies in the other process.
        ASSERT_TRUE(waitUntil([&] { return model->server().state().isRunning(); }))
            << model->server().log().join("\n").toStdString();
    }

    void TearDown() override {
        // SetUp may have ended at a failed assertion before there was a model, hence the checks.
        // The wait lets the server process end while the model and the temporary folder still
        // exist.
        if (model) model->server().stop();
        if (model) waitUntil([&] { return model->server().lingeringProcesses() == 0; });
    }

    // Finds a station by name in the model's latest status, with null both for no status yet and
    // for no such name. The pointer leads into that status, which a later answer may replace, so
    // look the station up again after each wait instead of keeping it.
    const TalvaneStatus::Station* station(const QString& name) const {
        if (!model->server().status()) return nullptr;
        for (const auto& s : model->server().status()->stations)
            if (s.name == name) return &s;
        return nullptr;
    }

    QTemporaryDir dir;
    NetworkHttpClient http;
    testing::Journal journal;
    testing::FakePowerActivity power;
    testing::FakeNotificationCenter center{&journal};
    SignalNotifications notifications{center};
    testing::FakeLoginItem loginItem;
    testing::FakeMicrophoneAccess microphone{&journal};
    testing::FakeUpdater updater;
    testing::FakeRelaunchAlert alert;
    testing::MainRig rig;
    testing::ModelServices services{journal, rig.defaults, dir.path()};
    quint16 port = 0;
    // Declared after the fakes and services it uses, and before the host built over it. Members
    // are destroyed in reverse order, so the host goes first, then the model, then what they refer
    // to.
    std::unique_ptr<TalvaneModel> model;
    std::unique_ptr<AppHost> host;
};

TEST_F(StandInViewsTest, LetInAndDeclineFromTheCardsReachTheServersRoom) {
    JoinRequestsPanel panel(*host, JoinRequestsPanel::Arrangement::grid);
    EXPECT_EQ(panel.rowCount(), 0u);

    peer::Client bob(port);
    ASSERT_TRUE(bob.open());
    bob.send(guestJoin("Bob", "guest-bob"));
    // The Waiting answer carries the request's id, which is also the key of the guest's card in
    // the panel.
    const auto bobWaits = bob.expect<proto::ServerMsg::Waiting>();
    ASSERT_TRUE(bobWaits);
    peer::Client carol(port);
    ASSERT_TRUE(carol.open());
    carol.send(guestJoin("Carol", "guest-carol"));
    const auto carolWaits = carol.expect<proto::ServerMsg::Waiting>();
    ASSERT_TRUE(carolWaits);

    // The server has already answered both guests, but the cards follow the model's status, which
    // arrives later.
    ASSERT_TRUE(waitUntil(
        [&] { return panel.row(bobWaits->request) && panel.row(carolWaits->request); }));
    EXPECT_EQ(panel.rowCount(), 2u);
    JoinRequestRow* bobRow = panel.row(bobWaits->request);
    EXPECT_EQ(bobRow->role(), QStringLiteral("Camera")) << "the first role that does not manage";
    EXPECT_EQ(bobRow->chipText(), QStringLiteral("Guest"));
    // Replaces the preselected Camera, so finding Audio in the server's status proves that the
    // operator's choice made the whole trip.
    bobRow->chooseRole("Audio");
    bobRow->letInButton()->click();
    ASSERT_TRUE(waitUntil([&] { return station("Bob") != nullptr; }));
    EXPECT_EQ(station("Bob")->role, QStringLiteral("Audio"));
    EXPECT_TRUE(bob.expect<proto::ServerMsg::Welcome>());

    panel.row(carolWaits->request)->declineButton()->click();
    // The command goes out from the event loop: wait for the room to change before reading the peer.
    ASSERT_TRUE(waitUntil([&] { return panel.rowCount() == 0; }));
    // An empty panel alone would also fit a guest who was let in, so the missing station and the
    // Declined reason are checked too.
    EXPECT_EQ(station("Carol"), nullptr);
    const auto denied = carol.expect<proto::ServerMsg::Denied>();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->reason, proto::DenyReason::Declined);
}

TEST_F(StandInViewsTest, TheCrewTableFollowsMovesAndRemovalsInTheServersRoom) {
    CrewView view(*host);
    peer::Client dana(port);
    ASSERT_TRUE(dana.open());
    dana.send(guestJoin("Dana", "guest-dana"));
    const auto waits = dana.expect<proto::ServerMsg::Waiting>();
    ASSERT_TRUE(waits);
    ASSERT_TRUE(waitUntil([&] { return view.requests()->row(waits->request) != nullptr; }));
    view.requests()->row(waits->request)->letInButton()->click();
    ASSERT_TRUE(waitUntil([&] { return station("Dana") != nullptr; }));
    // The id is copied because the station it is read from belongs to a status that will be
    // replaced. It stays the key for the table and the host calls below.
    const std::uint32_t id = station("Dana")->id;
    EXPECT_EQ(station("Dana")->role, QStringLiteral("Camera"));

    // A station that joined from this computer is its own: the table offers it no menu. The
    // move and remove then go through the same host calls the menus of other rows make.
    ASSERT_TRUE(waitUntil([&] { return !view.table()->rowTexts(id).isEmpty(); }));
    EXPECT_EQ(station("Dana")->local, std::optional<bool>(true));
    EXPECT_EQ(view.table()->personMenu(id), nullptr);
    EXPECT_FALSE(host->canMove(id));
    host->moveStation(id, "Director");
    // The station is looked up anew on each try, and checked for null before its role is read.
    ASSERT_TRUE(waitUntil([&] { return station("Dana") && station("Dana")->role == "Director"; }));
    host->removeStation(id);
    ASSERT_TRUE(waitUntil([&] { return station("Dana") == nullptr; }));
    // The table is waited for separately, since the status can lose the station before the view
    // has redrawn its rows.
    EXPECT_TRUE(waitUntil([&] { return view.table()->rowTexts(id).isEmpty(); }));
}

}  // namespace
}  // namespace talvane

// The show-setup editors against the real stand-in media server, started by the real supervisor:
// a station joined over /ws is told the parties and roles saved in the editor, the server's status
// lists them, the warning about a role in use comes from the server's own station list, and the
// switcher address saved in the tally view is the one the server reports.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "cloud/quorvel_link.hpp"
#include "kit/confirm_dialog.hpp"
#include "kit/styled_button.hpp"
#include "views_testing/fake_talvane_host.hpp"
#include "platform/free_port.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/widget_driving.hpp"
#include "platform/user_defaults.hpp"
#include "server/server_controller.hpp"
#include "setup/parties_roles_view.hpp"
#include "setup/party_editor_row.hpp"
#include "setup/role_editor.hpp"
#include "setup/tally_view.hpp"
#include "show/show_config_store.hpp"
#include "show/show_rules.hpp"
#include "show/show_template.hpp"
#include "stand_in/stand_in_peer.hpp"

namespace talvane {
namespace {

using testing::runPendingEvents;
using testing::typeInto;
using testing::waitUntil;

class ShowSetupWithStandInServer : public ::testing::Test {
  protected:
    ShowSetupWithStandInServer()
        : port(testing::freeLocalPort()),
          store(folder.path()),
          quorvel(defaults, http, folder.path(),
                  QuorvelConfig{QUrl(QStringLiteral("http://127.0.0.1:9/prod")),
                                QStringLiteral("app"), QStringLiteral("client")}),
          server(LocalServer(http, port), serverOptions()) {
        host.showStore = &store;
        host.quorvelLink = &quorvel;
        // What the model's apply does: the store's apply to the supervisor's server.
        host.localServer.emplace(server.localServer());
        QObject::connect(&server, &ServerController::statusChanged, &host,
                         [this] { host.setStatus(server.status()); });
    }

    ServerController::Options serverOptions() {
        ServerController::Options options;
        options.executable = QStringLiteral(INTERCOM_SERVER_PATH);
        options.dataFolder = folder.path();
        options.timings.pollInterval = std::chrono::milliseconds(100);
        // Other tests run this same server program: leave their processes alone.
        options.killStale = [](const QString&, const std::vector<qint64>&) {};
        return options;
    }

    void SetUp() override {
        server.start(QStringLiteral("Setup test"));
        ASSERT_TRUE(waitUntil([&] {
            return server.state().isRunning() && server.status().has_value();
        })) << "the stand-in server did not start";
    }
    void TearDown() override { server.stop(); }

    bool statusLists(const std::function<bool(const TalvaneStatus&)>& condition) {
        return waitUntil([&] { return server.status() && condition(*server.status()); });
    }

    QTemporaryDir folder;
    quint16 port;
    UserDefaults defaults;
    NetworkHttpClient http;
    ShowConfigStore store;
    QuorvelLink quorvel;
    ServerController server;
    testing::FakeTalvaneHost host;
    std::vector<ShowConfig>& applied = host.applied;
    int& appliesSettled = host.appliesSettled;
};

TEST_F(ShowSetupWithStandInServer, AJoinedStationGetsThePartiesAndRolesSavedInTheEditor) {
    stand_in::test::Client ana(port);
    ASSERT_TRUE(ana.open());
    ana.send(stand_in::test::join("Ana", "Camera"));
    const auto welcome = ana.expect<proto::ServerMsg::Welcome>();
    ASSERT_TRUE(welcome.has_value());
    ASSERT_TRUE(statusLists([](const TalvaneStatus& s) {
        return std::any_of(s.stations.begin(), s.stations.end(),
                           [](const auto& st) { return st.name == "Ana"; });
    }));

    PartiesRolesView view(host);
    view.resize(1100, 2400);
    view.show();
    runPendingEvents();

    // Deleting the role Ana is on warns first, with the role as the server reports it.
    ASSERT_EQ(view.roleEditor(2)->role().name, "Camera");
    view.roleEditor(2)->deleteButton()->click();
    runPendingEvents();
    view.saveButton()->click();
    runPendingEvents();
    ASSERT_NE(view.rolesWarning(), nullptr);
    EXPECT_EQ(view.rolesWarning()->texts().title, "Someone on the server uses the role “Camera”");
    ASSERT_EQ(view.rolesWarning()->cancelButton()->text(), "Keep editing");
    view.rolesWarning()->cancelButton()->click();
    view.discardButton()->click();
    runPendingEvents();
    EXPECT_TRUE(applied.empty());

    // A new group with a renamed, recoloured party; "graphics" deleted; Camera no longer hears
    // production and talks only on what it hears; a new role "Runner".
    view.addGroupButton()->click();
    runPendingEvents();
    PartyEditorRow* added = view.partyRow("new-party");
    ASSERT_NE(added, nullptr);
    added->nameField()->setFocus();
    added->nameField()->selectAll();
    typeInto(added->nameField(), "Stage left");
    added->colourMenu()->actions().at(8)->trigger();  // Indigo
    runPendingEvents();
    view.partyRow("graphics")->deleteButton()->click();
    runPendingEvents();
    RoleEditor* camera = view.roleEditor(2);
    camera->hearsChips()->chip("production")->click();
    runPendingEvents();
    camera->talksPicker()->segment(1)->click();
    runPendingEvents();
    view.addRoleButton()->click();
    runPendingEvents();
    RoleEditor* runner = view.roleEditor(view.roleEditorCount() - 1);
    runner->nameField()->selectAll();
    typeInto(runner->nameField(), "Runner");

    view.saveButton()->click();
    runPendingEvents();
    ASSERT_EQ(applied.size(), 1u);
    const ShowConfig saved = applied.back();
    ASSERT_TRUE(waitUntil([&] { return appliesSettled >= 1; }));
    EXPECT_EQ(store.lastError(), std::nullopt) << store.lastError().value_or("").toStdString();

    // What Ana is told.
    const auto told = ana.expect<proto::ServerMsg::Parties>();
    ASSERT_TRUE(told.has_value());
    std::vector<std::string> partyIds;
    for (const proto::Party& party : told->parties) partyIds.push_back(party.id);
    std::vector<std::string> expectedIds;
    for (const ShowConfig::Party& party : saved.parties)
        expectedIds.push_back(party.id.toStdString());
    EXPECT_EQ(partyIds, expectedIds);
    const auto stageLeft = std::find_if(told->parties.begin(), told->parties.end(),
                                        [](const proto::Party& p) { return p.id == "new-party"; });
    ASSERT_NE(stageLeft, told->parties.end());
    EXPECT_EQ(stageLeft->name, "Stage left");
    EXPECT_EQ(stageLeft->color, "indigo");
    EXPECT_EQ(stageLeft->group, "New team");
    EXPECT_EQ(std::count(partyIds.begin(), partyIds.end(), "graphics"), 0);

    const auto cameraPreset =
        std::find_if(told->roles.begin(), told->roles.end(),
                     [](const proto::RolePreset& r) { return r.name == "Camera"; });
    ASSERT_NE(cameraPreset, told->roles.end());
    EXPECT_EQ(cameraPreset->listen, (std::vector<std::string>{"camera"}));
    ASSERT_TRUE(cameraPreset->talk.has_value());
    EXPECT_EQ(*cameraPreset->talk, (std::vector<std::string>{"camera"}));
    EXPECT_TRUE(std::any_of(told->roles.begin(), told->roles.end(),
                            [](const proto::RolePreset& r) { return r.name == "Runner"; }));

    // And what the server's status reports.
    ASSERT_TRUE(statusLists([](const TalvaneStatus& s) {
        return std::any_of(s.parties.begin(), s.parties.end(),
                           [](const auto& p) { return p.name == "Stage left"; });
    }));
}

// Another program on this computer puts a show of its own: the window says the crew are on
// another show than the one it lists, until its own is applied again.
TEST_F(ShowSetupWithStandInServer, AShowPutByAnotherProgramIsSaidToRunInPlaceOfTheWindows) {
    PartiesRolesView view(host);
    view.resize(1100, 2400);
    view.show();
    ASSERT_TRUE(statusLists([&](const TalvaneStatus& s) {
        return serverRunsParties(store.config(), s.parties);
    }));
    runPendingEvents();
    EXPECT_FALSE(view.showsError()) << view.errorText().toStdString();

    bool answered = false;
    server.localServer().put(LocalServer::Resource::Config,
                             ShowTemplate::builtIn().back().config.encodeCompact(), &view,
                             std::chrono::seconds(3),
                             [&](const HttpResponse&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(waitUntil([&] { return view.showsError(); }));
    EXPECT_EQ(view.errorText(), "The media server runs a different show than this one.");

    host.applyShow(store.config());
    ASSERT_TRUE(waitUntil([&] { return appliesSettled >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !view.showsError(); }));
}

// The same, with the window's own parties but other roles: the crew would hear and talk by the
// other program's roles while the window lists its own.
TEST_F(ShowSetupWithStandInServer,
       AShowPutByAnotherProgramWithOtherRolesIsSaidToRunInPlaceOfTheWindows) {
    PartiesRolesView view(host);
    view.resize(1100, 2400);
    view.show();
    ASSERT_TRUE(statusLists([&](const TalvaneStatus& s) { return s.roles.has_value(); }));
    runPendingEvents();
    EXPECT_FALSE(view.showsError()) << view.errorText().toStdString();

    ShowConfig other = store.config();
    ASSERT_FALSE(other.roles.isEmpty());
    auto& talk = other.roles.front().talk;  // listen only, or any party
    talk = talk && talk->isEmpty() ? std::nullopt : std::optional<QStringList>(QStringList{});
    bool answered = false;
    server.localServer().put(LocalServer::Resource::Config, other.encodeCompact(), &view,
                             std::chrono::seconds(3),
                             [&](const HttpResponse&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(waitUntil([&] { return view.showsError(); }));
    EXPECT_EQ(view.errorText(), "The media server runs a different show than this one.");
    EXPECT_TRUE(serverRunsParties(store.config(), server.status()->parties));

    host.applyShow(store.config());
    ASSERT_TRUE(waitUntil([&] { return appliesSettled >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !view.showsError(); }));
}

TEST_F(ShowSetupWithStandInServer, TheSwitcherAddressSavedInTheTallyViewIsTheServers) {
    TallyView view(host);
    view.addressField()->setText(QStringLiteral(" 10.9.8.7 "));
    QTest::keyClick(view.addressField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return appliesSettled >= 1; }));
    EXPECT_EQ(store.lastError(), std::nullopt);
    ASSERT_TRUE(
        statusLists([](const TalvaneStatus& s) { return s.atem == QStringLiteral("10.9.8.7"); }));
    ASSERT_NE(view.statusChip(), nullptr);
    EXPECT_EQ(view.statusChip()->shownText(), "NOT ANSWERING");  // no switcher at that address

    view.addressField()->clear();
    view.saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return appliesSettled >= 2; }));
    ASSERT_TRUE(statusLists([](const TalvaneStatus& s) { return !s.atem.has_value(); }));
    EXPECT_EQ(view.statusChip(), nullptr);
}

}  // namespace
}  // namespace talvane

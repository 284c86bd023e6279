// The supervisor, its poll and its commands against the real stand-in media server, with real
// stations joined over its signalling WebSocket.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "platform/fake_power_activity.hpp"
#include "platform/free_port.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "server/server_controller.hpp"
#include "stand_in/stand_in_peer.hpp"
#include "server/stand_in_setup.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using talvane::testing::waitUntil;
namespace peer = stand_in::test;
using testing::guestJoin;
using FakePower = testing::FakePowerActivity;

// Gives each test a controller with its own server process, port and temporary data folder. A test
// acts through the controller's commands, through plain HTTP or as a signalling client, and reads
// the outcome from the controller's last polled status. What didn't go through the controller
// shows up there only after a later poll, so such steps need a wait.
class StandInServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Guests ask to join and wait for the operator.
        ASSERT_TRUE(testing::letGuestsAskToJoin(dir.path()));

        // The number is kept because the HTTP helper and the signalling clients must reach the
        // very server that the controller launches.
        port = testing::freeLocalPort();
        controller = std::make_unique<ServerController>(LocalServer(http, port),
                                                        testing::standInServerOptions(dir.path(), power));
        // The callbacks are set before start(), so the notifications of the start itself are
        // recorded too; the silent-server test checks their order.
        controller->onRelayChange = [this] {
            ++relayChanges;
            calls.push_back("relay");
        };
        controller->onStatus = [this] { calls.push_back("status"); };
        controller->onRunning = [this] { calls.push_back("running"); };
        controller->start("Test Stage");
        // Tests read controller->status() without a check for null right after this, so they
        // depend on a server that is already running.
        ASSERT_TRUE(waitUntil([&] { return controller->state().isRunning(); }))
            << controller->log().join("\n").toStdString();
    }

    // Stopping may leave a process that is still ending, so this waits until none lingers before
    // the temporary folder goes away. The null checks matter because TearDown also runs when SetUp
    // failed before it made the controller.
    void TearDown() override {
        if (controller) controller->stop();
        if (controller) waitUntil([&] { return controller->lingeringProcesses() == 0; });
    }

    // Null means either that no document has come yet or that it has no station of this name. The
    // pointer leads into the controller's document, so the tests look the station up again after
    // each step instead of keeping it.
    const TalvaneStatus::Station* station(const QString& name) const {
        if (!controller->status()) return nullptr;
        for (const auto& s : controller->status()->stations)
            if (s.name == name) return &s;
        return nullptr;
    }

    // The list itself is optional, so a document without one gives null just like a list without
    // this name.
    const TalvaneStatus::JoinRequest* request(const QString& name) const {
        if (!controller->status() || !controller->status()->requests) return nullptr;
        for (const auto& r : *controller->status()->requests)
            if (r.name == name) return &r;
        return nullptr;
    }

    // Passes the command a completion callback and waits until it is called. The checks after a
    // run() read the status with no further wait, so they rely on a command reporting done only
    // once the document shows its effect.
    template <typename Command>
    void run(Command command) {
        bool done = false;
        command([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Talks to the server past the controller. A missing answer is recorded as a failure and gives
    // a default response, so the caller's comparisons still run; ASSERT can't be used here because
    // the function returns a value.
    HttpResponse send(QByteArray method, const QString& path, QByteArray body) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = QUrl(QString("http://127.0.0.1:%1%2").arg(QString::number(port), path));
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(body);
        std::optional<HttpResponse> answer;
        http.send(request, nullptr, [&](const HttpResponse& r) { answer = r; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(HttpResponse{});
    }

    QTemporaryDir dir;
    NetworkHttpClient http;
    FakePower power;
    quint16 port = 0;
    int relayChanges = 0;
    // Names of the callbacks in the order they came, where relayChanges holds only a count.
    std::vector<QString> calls;
    // Built on http and power, so it is declared after them and destroyed before them.
    std::unique_ptr<ServerController> controller;
};

TEST_F(StandInServerTest, AJoinedStationShowsUpAndTheOperatorsCommandsAct) {
    EXPECT_EQ(controller->status()->name, "Test Stage");
    EXPECT_TRUE(power.isHeld);

    peer::Client alice(port);
    ASSERT_TRUE(alice.open());
    alice.send(peer::join("Alice", "Crew"));
    const auto welcome = alice.expect<proto::ServerMsg::Welcome>();
    ASSERT_TRUE(welcome);
    // The welcome comes over the WebSocket, but the controller learns of the station from a poll,
    // so the two can be a moment apart. Their ids must agree, since the commands below take the id
    // from the welcome.
    ASSERT_TRUE(waitUntil([&] { return station("Alice") != nullptr; }));
    EXPECT_EQ(station("Alice")->id, welcome->station_id);
    EXPECT_EQ(station("Alice")->role, "Crew");
    EXPECT_FALSE(station("Alice")->feed);
    EXPECT_EQ(station("Alice")->local, std::optional<bool>(true)) << "joined from this computer";
    EXPECT_EQ(controller->status()->crew().size(), 1u);

    // A guest waits for the operator, who lets them in as a Director.
    peer::Client bob(port);
    bob.send(guestJoin("Bob"));
    const auto waiting = bob.expect<proto::ServerMsg::Waiting>();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(waitUntil([&] { return request("Bob") != nullptr; }));
    EXPECT_EQ(request("Bob")->id, waiting->request);
    EXPECT_FALSE(request("Bob")->verified);
    // The id from the guest's own Waiting message names the request. Once the command is done, one
    // document must show both halves of the change: the request gone and the station there with
    // the role the operator chose.
    run([&](auto done) { controller->approveRequest(waiting->request, "Director", done); });
    EXPECT_EQ(request("Bob"), nullptr);
    ASSERT_NE(station("Bob"), nullptr);
    EXPECT_EQ(station("Bob")->role, "Director");
    EXPECT_TRUE(bob.expect<proto::ServerMsg::Welcome>());

    // Another guest is turned away.
    peer::Client carol(port);
    carol.send(guestJoin("Carol"));
    const auto carolWaits = carol.expect<proto::ServerMsg::Waiting>();
    ASSERT_TRUE(carolWaits);
    // There is no wait for the request to appear in the status: the id from the Waiting message is
    // enough for the command.
    run([&](auto done) { controller->declineRequest(carolWaits->request, done); });
    EXPECT_EQ(request("Carol"), nullptr);
    EXPECT_EQ(station("Carol"), nullptr);
    const auto denied = carol.expect<proto::ServerMsg::Denied>();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->reason, proto::DenyReason::Declined);

    // A move to a role the show lacks changes nothing; a real one moves.
    run([&](auto done) { controller->moveStation(welcome->station_id, "No such role", done); });
    // The refused move still calls its completion, otherwise run() would time out; the unchanged
    // role is what shows the refusal.
    EXPECT_EQ(station("Alice")->role, "Crew");
    run([&](auto done) { controller->moveStation(welcome->station_id, "Director", done); });
    EXPECT_EQ(station("Alice")->role, "Director");
    const auto moved = alice.expect<proto::ServerMsg::Moved>();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->role, "Director");

    run([&](auto done) { controller->removeStation(welcome->station_id, done); });
    EXPECT_EQ(station("Alice"), nullptr);
    const auto removed = alice.expect<proto::ServerMsg::Denied>();
    ASSERT_TRUE(removed);
    // A removed station and a declined guest both get a Denied message, so the reason is what
    // tells the two apart.
    EXPECT_EQ(removed->reason, proto::DenyReason::Removed);
}

TEST_F(StandInServerTest, ShowAuthAndRelayAreValidatedStoredAndApplied) {
    const QByteArray show =
        R"({"parties":[{"id":"cams","name":"Cameras","color":"teal"}],"roles":[{"name":"Camera","listen":["cams"]}],"atem":"10.0.0.9"})";
    const HttpResponse taken = send("PUT", "/config", show);
    EXPECT_EQ(taken.status, 200) << taken.body.toStdString();
    // The 200 says only that the server took the show. The new atem value marks the first document
    // that includes it, and the parties can be read from then on.
    ASSERT_TRUE(waitUntil([&] { return controller->status()->atem == QString("10.0.0.9"); }));
    ASSERT_EQ(controller->status()->parties.size(), 1u);
    // The show gives no value for program, and the party comes back with false.
    EXPECT_EQ(controller->status()->parties[0],
              (TalvaneStatus::Party{"cams", "Cameras", "teal", false}));
    QFile stored(dir.filePath("show.json"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // Both sides are parsed first, so spacing and key order in the stored file don't matter.
    EXPECT_EQ(QJsonDocument::fromJson(stored.readAll()), QJsonDocument::fromJson(show));
    // The mask keeps just the two read bits for group and others, so zero means that neither is
    // set, whatever the owner may do.
    EXPECT_EQ(stored.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Bad shows are refused whole, with a clear text.
    const std::vector<std::pair<QByteArray, QByteArray>> refused = {
        {"not json", "The body is not JSON.\n"},
        {R"({"roles":[]})", "Show not taken: the show has no \"parties\".\n"},
        {R"({"parties":[{"id":"a","name":"A","program":"yes"}]})",
         "Show not taken: party 1: \"program\" is not true or false.\n"},
        {R"({"parties":[{"id":"a","name":"A"},{"id":"a","name":"B"}]})",
         "Show not taken: two parties have the id \"a\".\n"},
        {R"({"parties":[],"teams":[{"group":"g","team_id":"t"}]})",
         "Show not taken: team link 1 has no \"team_name\".\n"},
    };
    // The bodies go from text that can't be parsed to a missing list, a wrong type, a repeated id
    // and an incomplete link. Answers are compared exactly, with their final newline, and the
    // texts count from 1, so the first array element is party 1.
    for (const auto& [body, text] : refused) {
        const HttpResponse answer = send("PUT", "/config", body);
        EXPECT_EQ(answer.status, 400) << body.toStdString();
        EXPECT_EQ(answer.body, text);
    }
    // The show is valid here, so the method alone causes the 405; a path the server doesn't know
    // gives 404 instead.
    EXPECT_EQ(send("POST", "/config", show).status, 405);
    EXPECT_EQ(send("GET", "/nothing", {}).status, 404);
    controller->pollStatus();
    ASSERT_TRUE(waitUntil([&] { return controller->failedPolls() == 0; }));
    EXPECT_EQ(controller->status()->parties.size(), 1u) << "no refused show was applied";

    // The relay grant is kept private and shows in the status.
    EXPECT_EQ(relayChanges, 0);
    EXPECT_EQ(send("PUT", "/relay", R"({"url":"wss://relay.invalid/x","token":"secret"})").status, 200);
    ASSERT_TRUE(waitUntil([&] { return relayChanges >= 1; }));
    EXPECT_TRUE(controller->status()->relay.has_value());
    QFile relay(dir.filePath("relay.json"));
    ASSERT_TRUE(relay.exists());
    EXPECT_EQ(relay.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    // A JSON null withdraws the grant: the status loses its relay and the file is deleted, not
    // left empty.
    EXPECT_EQ(send("PUT", "/relay", "null").status, 200);
    ASSERT_TRUE(waitUntil([&] { return relayChanges >= 2; }));
    EXPECT_FALSE(controller->status()->relay.has_value());
    EXPECT_FALSE(QFile::exists(dir.filePath("relay.json")));

    // A refused body must leave the existing auth.json in place; the null after it deletes the
    // file, as it does for the relay.
    EXPECT_EQ(send("PUT", "/auth", R"({"server_id":"s"})").status, 400);
    EXPECT_TRUE(QFile::exists(dir.filePath("auth.json")));
    EXPECT_EQ(send("PUT", "/auth", "null").status, 200);
    EXPECT_FALSE(QFile::exists(dir.filePath("auth.json")));
}

TEST_F(StandInServerTest, ASilentServerFailsAfterSixPollsAndComesBack) {
    ASSERT_GE(calls.size(), 2u);
    // The status callback comes before the running one, so a handler for running can already read
    // a document.
    EXPECT_EQ(calls[0], "status");
    EXPECT_EQ(calls[1], "running");
    const qint64 pid = controller->processId();
    // kill() takes zero and negative numbers as process groups, so the pid must be positive before
    // it is used.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGSTOP);  // alive, but silent
    // A stopped process keeps its pid and doesn't exit, so only the unanswered polls can bring the
    // controller to failed.
    ASSERT_TRUE(waitUntil([&] { return controller->state().isFailed(); }));
    EXPECT_EQ(controller->state(), ServerController::State::failed("The media server isn't answering."));
    // More polls may fail before the wait notices the state, so the count can be above six.
    EXPECT_GE(controller->failedPolls(), 6);
    EXPECT_TRUE(controller->status().has_value()) << "the last document stays";
    // Without this, the running entry from SetUp would satisfy the last check even if the recovery
    // announced nothing.
    calls.clear();
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    // The same process answers again, so the controller must leave the failed state by itself,
    // with no call to start().
    ASSERT_TRUE(waitUntil([&] { return controller->state().isRunning(); }));
    EXPECT_EQ(controller->failedPolls(), 0);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "running"), calls.end());
}

TEST_F(StandInServerTest, PeersOnTheNetworkAreRefusedTheLocalInterface) {
    // Connecting to this machine's own outside address makes the server see a peer that isn't
    // loopback, with no second computer. The loop keeps the last IPv4 match; the address stays
    // null if there is none, and the test is skipped.
    QHostAddress outside;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) outside = a;
    if (outside.isNull()) GTEST_SKIP() << "no network address besides loopback";

    // One request reads and the other would change something. No station has joined, yet the
    // second must also get 403 and not an answer about a missing station.
    for (const QByteArray& request :
         {QByteArray("GET /status HTTP/1.1\r\nHost: x\r\n\r\n"),
          QByteArray("POST /stations/1/remove HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")}) {
        QTcpSocket socket;
        socket.connectToHost(outside, port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(request);
        QByteArray answer;
        // The answer may come in pieces, so they are collected until the headers end. A closed
        // connection ends the wait too, and the check below then judges what came.
        ASSERT_TRUE(waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        }));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 403 ")) << answer.toStdString();
    }
}

// The real client, with a hook that runs once just before the next status poll goes out.
class PollWatch final : public HttpClient {
  public:
    explicit PollWatch(HttpClient& inner) : inner_(inner) {}
    std::function<void()> beforeNextPoll;
    void send(const HttpRequest& request, QObject* owner, Completion done) override {
        // The hook is swapped for null before it is called, so it runs for one poll only, and
        // requests for other paths don't use it up. The poll is passed on after the hook returns,
        // so it meets a server that is already stopped.
        if (request.url.path() == QStringLiteral("/status") && beforeNextPoll)
            std::exchange(beforeNextPoll, nullptr)();
        inner_.send(request, owner, std::move(done));
    }

  private:
    // Held by reference, so the inner client must outlive this one.
    HttpClient& inner_;
};

TEST(StandInServerHang, AHungServerIsNamedWithinEightSeconds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakePower power;
    NetworkHttpClient network;
    PollWatch http(network);
    ServerController::Options options = testing::standInServerOptions(dir.path(), power);
    options.timings = {};  // the real poll: every second, two seconds to answer
    ServerController controller(LocalServer(http, testing::freeLocalPort()), options);
    controller.start("Test Stage");
    ASSERT_TRUE(waitUntil([&] { return controller.state().isRunning(); }))
        << controller.log().join("\n").toStdString();
    const auto pid = static_cast<pid_t>(controller.processId());
    bool hung = false;
    // Runs on every way out, also when an ASSERT returns early. The process is continued first
    // because a stopped one can't act on a terminate request, and the wait for lingering processes
    // could then run out.
    const auto resume = qScopeGuard([&] {
        if (hung) ::kill(pid, SIGCONT);
        controller.stop();
        waitUntil([&] { return controller.lingeringProcesses() == 0; });
    });

    // Stopped just as a poll goes out, so that poll is the first to go unanswered.
    QElapsedTimer sinceHang;
    http.beforeNextPoll = [&] {
        // Set from the result of kill(), so a signal that failed is caught by the check on hung,
        // and the guard continues only a process that was really stopped.
        hung = ::kill(pid, SIGSTOP) == 0;
        sinceHang.start();
    };
    // The limit is far above the eight seconds under test, so a slow failure is still measured and
    // shows up in the elapsed time.
    ASSERT_TRUE(waitUntil([&] { return controller.state().isFailed(); }, 30s));
    const qint64 elapsed = sinceHang.elapsed();
    ASSERT_TRUE(hung);
    EXPECT_EQ(controller.state(), ServerController::State::failed("The media server isn't answering."));
    // The sixth unanswered poll goes out five ticks after the first and fails two seconds later:
    // about 7 s, where polls that waited for each other took over 12 s.
    EXPECT_LT(elapsed, 8000);
}

TEST(StandInServerExit, ATakenPortIsNamedAsTheCause) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Holds the port for the whole test. Port 0 lets the system choose a free one, and listening
    // on all IPv4 addresses makes the server's own bind fail.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 0));
    FakePower power;
    NetworkHttpClient http;
    ServerController::Options options = testing::standInServerOptions(dir.path(), power);
    // With an hour to wait, no restart can replace the message before it is read.
    options.timings.restartDelay = 1h;
    ServerController controller(LocalServer(http, squatter.serverPort()), options);
    controller.start("Test Stage");
    // On a loaded machine the polls may name a server that is slow to end before its exit does.
    ASSERT_TRUE(waitUntil([&] { return controller.state().message.startsWith("Server stopped"); }));
    EXPECT_EQ(controller.state().message.toStdString(),
              QStringLiteral("Server stopped: ERROR can't listen on port %1 (bind: Address already in use)")
                  .arg(squatter.serverPort())
                  .toStdString());
}

}  // namespace
}  // namespace talvane

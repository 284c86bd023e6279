// Linking, state refresh and heartbeat against a stand-in organisation service, with the auth and
// relay settings checked where the media server receives them.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <sys/stat.h>

#include "cloud_fixture.hpp"
#include "platform/fake_http_client.hpp"
#include "show/show_config.hpp"

namespace talvane {
namespace {

using testing::CannedResponse;
using testing::jsonObject;
using testing::result;
using Link = QuorvelLink::Link;
using RelayGrant = QuorvelLink::RelayGrant;

const QByteArray kRegistered = R"({"server":{"id":"srv-1"},"organization":{"name":"Grace"},"publicKey":"pk-1"})";
const QByteArray kState =
    R"({"publicKey":"pk-1","teams":[{"id":"t1","name":"Audio","positions":[{"id":"p1","name":"A1"}]}]})";

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

QByteArray beat(const QByteArray& publicKey, const QByteArray& relay = "null") {
    return R"({"publicKey":")" + publicKey + R"(","relay":)" + relay + "}";
}

class QuorvelFlows : public testing::CloudFixture {
  protected:
    void SetUp() override {
        answers["talvaneRegister"] = result(kRegistered);
        answers["talvaneState"] = result(kState);
        answers["talvaneHeartbeat"] = result(beat("pk-1"));
    }

    std::unique_ptr<QuorvelLink> linked(Link link = {"srv-1", "Grace", "pk-1"}) {
        defaults.setValue("quorvelLink", QJsonDocument(quorvel::toJson(link)).toJson(QJsonDocument::Compact));
        return makeLink();
    }

    void heartbeat(QuorvelLink& link, const QStringList& addresses = {}, const QString& relayState = "off") {
        run([&](auto done) { link.heartbeat("Booth", addresses, 0, ShowConfig{}, mediaServer(), relayState, done); });
    }
};

TEST_F(QuorvelFlows, LinkingStoresTheLinkPushesAuthAndFillsTeamsBeforeBusyEnds) {
    auto link = makeLink();
    std::vector<std::pair<bool, size_t>> busyWithTeams;
    QObject::connect(link.get(), &QuorvelLink::busyChanged, [&] {
        busyWithTeams.emplace_back(link->busy(), link->teams().size());
    });

    answers["talvaneRegister"] = CannedResponse::with(400, R"({"error":"That code has expired."})");
    run([&](auto done) { link->link("123", "Booth", mediaServer(), done); });
    EXPECT_EQ(link->lastError(), "That code has expired.");
    EXPECT_FALSE(link->link());

    answers["talvaneRegister"] = result(kRegistered);
    run([&](auto done) { link->link(" 12-34 56\t7890 ", "Booth", mediaServer(), done); });

    EXPECT_EQ(link->link(), (Link{"srv-1", "Grace", "pk-1"}));
    EXPECT_FALSE(link->lastError());
    EXPECT_FALSE(link->busy());
    EXPECT_EQ(busyWithTeams, (std::vector<std::pair<bool, size_t>>{{true, 0}, {false, 0}, {true, 0}, {false, 1}}));
    ASSERT_EQ(link->teams().size(), 1u);
    EXPECT_EQ(link->teams()[0].positions, (std::vector<QuorvelLink::Position>{{"p1", "A1"}}));
    EXPECT_EQ(QJsonDocument::fromJson(defaults.value("quorvelLink").toByteArray()).object(),
              quorvel::toJson(Link{"srv-1", "Grace", "pk-1"}));

    const auto registrations = serviceCalls("talvaneRegister");
    ASSERT_EQ(registrations.size(), 2u);
    const QJsonObject registration = jsonObject(
        R"x({"activationCode":"1234567890","name":"Booth","model":"Mac","osVersion":"Debian GNU/Linux 12 (bookworm)"})x");
    EXPECT_EQ(jsonObject(registrations[1].body), registration);
    ASSERT_EQ(serviceCalls("talvaneState").size(), 1u);
    EXPECT_EQ(serviceCalls("talvaneState")[0].body, "{}");

    // The media server got the auth settings, on disk and on the wire.
    const QByteArray authFile = readFile(link->authPath());
    EXPECT_EQ(modeOf(link->authPath()), 0600u);
    EXPECT_LT(authFile.indexOf("\"guests\": true"), authFile.indexOf("\"public_key\": \"pk-1\""));
    EXPECT_LT(authFile.indexOf("\"public_key\""), authFile.indexOf("\"server_id\": \"srv-1\""));
    const auto authPuts = mediaPuts("/auth");
    ASSERT_EQ(authPuts.size(), 1u);
    EXPECT_EQ(authPuts[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(authPuts[0].body.contains('\n'));
    EXPECT_EQ(jsonObject(authPuts[0].body), jsonObject(R"({"server_id":"srv-1","public_key":"pk-1","guests":true})"));
    EXPECT_EQ(jsonObject(authFile), jsonObject(authPuts[0].body));
}

TEST_F(QuorvelFlows, LinkingWithoutAnOrganizationNameGivesAnEmptyName) {
    answers["talvaneRegister"] = result(R"({"server":{"id":"srv-2"},"publicKey":"pk-2"})");
    answers["talvaneState"] = result(R"({"publicKey":"pk-2","teams":[]})");
    auto link = makeLink();
    run([&](auto done) { link->link("1234567890", "Booth", mediaServer(), done); });
    EXPECT_EQ(link->link(), (Link{"srv-2", "", "pk-2"}));
}

TEST_F(QuorvelFlows, LinkingWhileTheServiceIsUnreachableKeepsTheEarlierLink) {
    quint16 closedPort = 0;
    {
        testing::LocalHttpServer gone([](const testing::ReceivedRequest&) { return CannedResponse::with(200); });
        closedPort = gone.port();
    }
    defaults.setValue("quorvelLink", QJsonDocument(quorvel::toJson(Link{"old", "Org", "k"})).toJson());
    QuorvelConfig unreachable = config();
    unreachable.serverURL = QUrl(QStringLiteral("http://127.0.0.1:%1/prod").arg(closedPort));
    QuorvelLink link(defaults, http, folder.path(), unreachable);

    run([&](auto done) { link.link("1234567890", "Booth", mediaServer(), done); });
    EXPECT_EQ(link.lastError(), quorvel_texts::unreachable);
    EXPECT_FALSE(link.busy());
    EXPECT_EQ(link.link(), (Link{"old", "Org", "k"}));
    EXPECT_TRUE(media.received.empty());
}

TEST_F(QuorvelFlows, NotLinkedNoRequestIsMade) {
    auto link = makeLink();
    run([&](auto done) { link->refreshState(mediaServer(), done); });
    heartbeat(*link);
    EXPECT_TRUE(service.received.empty());
    EXPECT_TRUE(media.received.empty());
    EXPECT_FALSE(link->lastHeartbeat());
}

TEST_F(QuorvelFlows, FlowsThatEndAtOnceStillAnswerFromTheEventLoop) {
    auto link = makeLink();
    const std::vector<std::function<void(QuorvelLink::Done)>> flows{
        [&](auto done) { link->refreshState(mediaServer(), done); },
        [&](auto done) { link->heartbeat("Booth", {}, 0, QJsonObject{}, mediaServer(), "off", done); },
        [&](auto done) { link->pushAuth(mediaServer(), done); },
        [&](auto done) { link->pushRelay(std::nullopt, mediaServer(), done); },
    };
    for (size_t i = 0; i < flows.size(); ++i) {
        bool done = false;
        flows[i]([&done] { done = true; });
        EXPECT_FALSE(done) << i;
        EXPECT_TRUE(testing::waitUntil([&done] { return done; })) << i;
    }
}

TEST_F(QuorvelFlows, HeartbeatReportsTheStation) {
    auto link = linked();
    ShowConfig show;
    show.parties.push_back(ShowConfig::Party{"stage", "Stage", "teal", false, std::nullopt});
    run([&](auto done) {
        link->heartbeat("Booth", {"192.168.1.20:7700", "10.0.0.5", "::", ""}, 3, show, mediaServer(), "connected",
                        done);
    });

    const auto beats = serviceCalls("talvaneHeartbeat");
    ASSERT_EQ(beats.size(), 1u);
    const QJsonObject sent = jsonObject(beats[0].body);
    EXPECT_EQ(sent.value("name"), "Booth");
    EXPECT_EQ(sent.value("addresses"), QJsonArray({"192.168.1.20", "10.0.0.5", "::", ""}));
    EXPECT_EQ(sent.value("port"), media.port());
    EXPECT_EQ(sent.value("version"), "1.4.2");
    EXPECT_EQ(sent.value("stations"), 3);
    EXPECT_EQ(sent.value("config"), show.toJson());
    EXPECT_EQ(sent.value("remote"), jsonObject(R"({"on":false,"state":"connected"})"));
    EXPECT_EQ(link->lastHeartbeat(), now);

    // Same key: no auth push. Remote access off: the absence of a relay is handed over once.
    EXPECT_TRUE(mediaPuts("/auth").empty());
    ASSERT_EQ(mediaPuts("/relay").size(), 1u);
    EXPECT_EQ(mediaPuts("/relay")[0].body, "null");
    EXPECT_TRUE(link->serverRelay().has_value());
    EXPECT_FALSE(link->serverRelay()->grant);

    heartbeat(*link);
    EXPECT_EQ(mediaPuts("/relay").size(), 1u);
}

TEST_F(QuorvelFlows, HeartbeatWithoutAStatusSendsEmptyAddressesAndOff) {
    auto link = linked();
    heartbeat(*link);
    const QJsonObject sent = jsonObject(serviceCalls("talvaneHeartbeat").at(0).body);
    EXPECT_EQ(sent.value("addresses"), QJsonArray());
    EXPECT_EQ(sent.value("stations"), 0);
    EXPECT_EQ(sent.value("remote"), jsonObject(R"({"on":false,"state":"off"})"));
}

TEST_F(QuorvelFlows, TheRelayGrantIsHandedOverOnceAndFollowsRemoteAccess) {
    auto link = linked();
    link->setRemoteAccess(true);
    const QByteArray grant = R"({"url":"wss://relay.example/r/1","token":"tok-1"})";
    answers["talvaneHeartbeat"] = result(beat("pk-1", grant));

    heartbeat(*link);
    EXPECT_EQ(jsonObject(serviceCalls("talvaneHeartbeat").at(0).body).value("remote"),
              jsonObject(R"({"on":true,"state":"off"})"));
    ASSERT_EQ(mediaPuts("/relay").size(), 1u);
    EXPECT_EQ(jsonObject(mediaPuts("/relay")[0].body), jsonObject(grant));
    EXPECT_EQ(jsonObject(readFile(link->relayPath())), jsonObject(grant));
    EXPECT_EQ(modeOf(link->relayPath()), 0600u);
    EXPECT_EQ(link->serverRelay()->grant, (RelayGrant{"wss://relay.example/r/1", "tok-1"}));

    heartbeat(*link);  // same grant: nothing
    EXPECT_EQ(mediaPuts("/relay").size(), 1u);

    answers["talvaneHeartbeat"] = result(beat("pk-1", R"({"url":"wss://relay.example/r/1","token":"tok-2"})"));
    heartbeat(*link);  // new token
    ASSERT_EQ(mediaPuts("/relay").size(), 2u);
    EXPECT_EQ(jsonObject(mediaPuts("/relay")[1].body).value("token"), "tok-2");

    link->setRemoteAccess(false);  // a grant while remote access is off is withdrawn
    heartbeat(*link);
    ASSERT_EQ(mediaPuts("/relay").size(), 3u);
    EXPECT_EQ(mediaPuts("/relay")[2].body, "null");
    EXPECT_FALSE(QFile::exists(link->relayPath()));
    EXPECT_FALSE(link->serverRelay()->grant);
}

TEST_F(QuorvelFlows, ANewPublicKeyIsStoredAndHandedOn) {
    auto link = linked();
    answers["talvaneHeartbeat"] = result(beat("pk-2"));
    heartbeat(*link);
    EXPECT_EQ(link->link(), (Link{"srv-1", "Grace", "pk-2"}));
    EXPECT_EQ(QJsonDocument::fromJson(defaults.value("quorvelLink").toByteArray()).object().value("publicKey"), "pk-2");
    EXPECT_EQ(jsonObject(readFile(link->authPath())).value("public_key"), "pk-2");
    ASSERT_EQ(mediaPuts("/auth").size(), 1u);
    EXPECT_EQ(jsonObject(mediaPuts("/auth")[0].body).value("public_key"), "pk-2");

    answers["talvaneState"] = result(R"({"publicKey":"pk-3","teams":[]})");
    run([&](auto done) { link->refreshState(mediaServer(), done); });
    EXPECT_EQ(link->link()->publicKey, "pk-3");
    EXPECT_EQ(jsonObject(readFile(link->authPath())).value("public_key"), "pk-3");
    EXPECT_EQ(mediaPuts("/auth").size(), 2u);
}

TEST_F(QuorvelFlows, ARemovedStationIsUnlinkedByTheHeartbeat) {
    auto link = linked();
    link->setRemoteAccess(true);
    answers["talvaneHeartbeat"] = result(beat("pk-1", R"({"url":"wss://r","token":"t"})"));
    heartbeat(*link);
    run([&](auto done) { link->pushAuth(mediaServer(), done); });
    ASSERT_TRUE(QFile::exists(link->authPath()));
    ASSERT_TRUE(QFile::exists(link->relayPath()));
    media.received.clear();

    answers["talvaneHeartbeat"] = CannedResponse::with(404, R"({"error":"This Talvane was removed from Grace."})");
    heartbeat(*link);
    EXPECT_FALSE(link->link());
    EXPECT_FALSE(defaults.contains("quorvelLink"));
    EXPECT_EQ(link->lastError(), "This Talvane was removed from Grace.");
    EXPECT_FALSE(QFile::exists(link->authPath()));
    EXPECT_FALSE(QFile::exists(link->relayPath()));
    ASSERT_EQ(media.received.size(), 2u);
    EXPECT_EQ(media.received[0].path, "/auth");
    EXPECT_EQ(media.received[0].body, "null");
    EXPECT_EQ(media.received[1].path, "/relay");
    EXPECT_EQ(media.received[1].body, "null");
}

TEST_F(QuorvelFlows, ARemovedStationIsUnlinkedByTheStateRefreshWhichLeavesTheRelay) {
    auto link = linked();
    run([&](auto done) { link->refreshState(mediaServer(), done); });
    ASSERT_EQ(link->teams().size(), 1u);
    run([&](auto done) { link->pushAuth(mediaServer(), done); });
    run([&](auto done) { link->pushRelay(RelayGrant{"wss://r", "t"}, mediaServer(), done); });
    media.received.clear();

    answers["talvaneState"] = CannedResponse::with(400, R"({"error":"Station removed"})");
    run([&](auto done) { link->refreshState(mediaServer(), done); });
    EXPECT_FALSE(link->link());
    EXPECT_EQ(link->lastError(), "Station removed");
    EXPECT_EQ(link->teams().size(), 1u);
    EXPECT_FALSE(QFile::exists(link->authPath()));
    EXPECT_TRUE(QFile::exists(link->relayPath()));
    ASSERT_EQ(media.received.size(), 1u);
    EXPECT_EQ(media.received[0].path, "/auth");
    EXPECT_EQ(media.received[0].body, "null");
}

// A build without the service's keys cannot ask the service anything, so it cannot learn that
// the link is gone either: the stored link, and what the media server holds, stay.
TEST_F(QuorvelFlows, WithoutAnApplicationIdALinkedStationStaysLinked) {
    const Link stored{"s", "o", "k"};
    defaults.setValue("quorvelLink", QJsonDocument(quorvel::toJson(stored)).toJson(QJsonDocument::Compact));
    QuorvelConfig unset = config();
    unset.appId.clear();
    QuorvelLink link(defaults, http, folder.path(), unset);
    run([&](auto done) { link.pushAuth(mediaServer(), done); });
    media.received.clear();

    run([&](auto done) { link.refreshState(mediaServer(), done); });
    run([&](auto done) {
        link.heartbeat("Main Hall", {}, 0, ShowConfig{}, mediaServer(), "off", done);
    });
    EXPECT_EQ(link.link(), stored);
    EXPECT_TRUE(defaults.contains("quorvelLink"));
    EXPECT_EQ(link.lastError(), quorvel_texts::notSetUp);
    EXPECT_TRUE(QFile::exists(link.authPath()));
    EXPECT_TRUE(service.received.empty());
    EXPECT_TRUE(media.received.empty());
}

TEST_F(QuorvelFlows, OnlyALinkOrStateRefreshClearsTheLastError) {
    auto link = linked();
    answers["talvaneHeartbeat"] = CannedResponse::with(502, "<html>Bad gateway</html>");
    heartbeat(*link);
    EXPECT_EQ(link->lastError(), quorvel_texts::somethingWrong);
    EXPECT_TRUE(link->link());

    answers["talvaneHeartbeat"] = result(beat("pk-1"));
    heartbeat(*link);
    EXPECT_EQ(link->lastError(), quorvel_texts::somethingWrong);
    EXPECT_EQ(link->lastHeartbeat(), now);

    run([&](auto done) { link->refreshState(mediaServer(), done); });
    EXPECT_FALSE(link->lastError());
}

TEST_F(QuorvelFlows, AStateWithATeamWithoutPositionsChangesNothing) {
    auto link = linked();
    run([&](auto done) { link->refreshState(mediaServer(), done); });
    const auto teamsBefore = link->teams();
    media.received.clear();

    answers["talvaneState"] = result(R"({"publicKey":"pk-9","teams":[{"id":"t2","name":"Video"}]})");
    run([&](auto done) { link->refreshState(mediaServer(), done); });
    ASSERT_TRUE(link->lastError());
    EXPECT_TRUE(link->lastError()->contains("positions")) << link->lastError()->toStdString();
    EXPECT_EQ(link->teams(), teamsBefore);
    EXPECT_EQ(link->link(), (Link{"srv-1", "Grace", "pk-1"}));
    EXPECT_TRUE(media.received.empty());
}

TEST_F(QuorvelFlows, GarbageFromTheServiceIsAnErrorNotAnUnlink) {
    auto link = linked();
    for (const CannedResponse& garbage :
         {CannedResponse::with(200, "}{"), CannedResponse::with(200, R"({"result":"removed"})"),
          CannedResponse::with(500, R"({"error":{"text":"removed"}})")}) {
        answers["talvaneHeartbeat"] = garbage;
        heartbeat(*link);
        EXPECT_TRUE(link->link()) << garbage.body.toStdString();
        EXPECT_TRUE(link->lastError()) << garbage.body.toStdString();
    }
}

// The answer comes back after the operator unlinked: the key is not taken, and the media server
// is told there is no link.
TEST_F(QuorvelFlows, EachStepReadsTheLinkWhenItRuns) {
    testing::FakeHttpClient fake;
    defaults.setValue("quorvelLink", QJsonDocument(quorvel::toJson(Link{"s", "o", "k1"})).toJson());
    QuorvelLink link(defaults, fake, folder.path(), config());
    bool done = false;
    link.refreshState(LocalServer(fake), [&] { done = true; });
    ASSERT_EQ(fake.pending.size(), 1u);

    link.setLink(std::nullopt);
    fake.answerNext(HttpResponse::answer(200, R"({"result":{"publicKey":"k2","teams":[]}})"));
    EXPECT_FALSE(link.link());
    ASSERT_EQ(fake.pending.size(), 1u);
    EXPECT_EQ(fake.pending[0].request.url, QUrl("http://127.0.0.1:7700/auth"));
    EXPECT_EQ(fake.pending[0].request.body, "null");
    fake.answerNext(HttpResponse::answer(200));
    EXPECT_TRUE(done);
}

TEST_F(QuorvelFlows, ADestroyedLinkEndsItsFlowsSilently) {
    testing::FakeHttpClient fake;
    auto link = std::make_unique<QuorvelLink>(defaults, fake, folder.path(), config());
    bool done = false;
    link->link("1234567890", "Booth", LocalServer(fake), [&] { done = true; });
    ASSERT_EQ(fake.pending.size(), 1u);
    link.reset();
    fake.answerNext(HttpResponse::answer(200, "{\"result\":" + kRegistered + "}"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_TRUE(fake.pending.empty());
}

}  // namespace
}  // namespace talvane

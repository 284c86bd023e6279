#include "model/talvane_model.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>

#include "model/model_fixture.hpp"

namespace talvane {
namespace {

using testing::Journal;
using testing::kLocal;
using testing::waitUntil;
class TalvaneModelTest : public testing::ModelFixture {
  protected:
    testing::FakeStationEngine& feedEngine(std::size_t index) {
        return static_cast<testing::FakeFeedCapture&>(model->feeds().runners().at(index)->capture())
            .fakeEngine;
    }

    static intercom_engine::StationState crewStation(std::uint32_t id, const char* name) {
        intercom_engine::StationState station;
        station.id = id;
        station.name = name;
        station.role = "Camera";
        return station;
    }

    // The director's station is connected, listens to both parties, talks on Production and has
    // a message target: Ana, station 12.
    void speakOnProduction() {
        testing::FakeStationEngine& engine = *services.station->engine;
        engine.next.status = {intercom_engine::ConnectionStatus::connected{}};
        for (const char* id : {"production", "stage"}) {
            intercom_engine::PartyState party;
            party.id = id;
            party.name = id;
            engine.next.parties.push_back(party);
        }
        engine.next.stations = {crewStation(12, "Ana")};
        services.station->timers->fire();
        model->director().toggleTalk("production");
        model->director().setMessageTarget(DirectorStation::MessageTarget::forStation(12));
        ASSERT_EQ(model->director().listen(), (std::set<std::string>{"production", "stage"}));
    }

    // The stations' engines lose their connection to the server that went, with its stations,
    // and hold their joins.
    void loseConnections() {
        services.station->engine->held = 7;
        services.station->engine->next.status = {
            intercom_engine::ConnectionStatus::reconnecting{1, "server closed the connection"}};
        services.station->engine->next.stations.clear();
        for (std::size_t i = 0; i < model->feeds().runners().size(); ++i) {
            feedEngine(i).held = 5;
            feedWords.push_back(feedEngine(i).allowed.size());
        }
        directorWords = services.station->engine->allowed.size();
    }

    void expectHeldWithoutAWord() {
        EXPECT_EQ(services.station->engine->allowed.size(), directorWords);
        EXPECT_EQ(services.station->engine->held, 7u);
        for (std::size_t i = 0; i < feedWords.size(); ++i) {
            EXPECT_EQ(feedEngine(i).allowed.size(), feedWords[i]) << i;
            EXPECT_EQ(feedEngine(i).held, 5u) << i;
        }
        expectOnAsTheyWere(12);
    }

    // Both stations had the word for the hold their lost connection began, and joined again
    // through their engines: neither was stopped nor started again, and the director's keys are
    // those of before. The new server numbers its stations afresh: the message target waits for
    // Ana, and follows her to her new number once she is on, never to whoever has her old one.
    void expectJoinedAgainAsTheyWere(std::size_t mark) {
        ASSERT_TRUE(waitUntil([&] {
            if (services.station->engine->held != 0) return false;
            for (std::size_t i = 0; i < feedWords.size(); ++i)
                if (feedEngine(i).held != 0) return false;
            return true;
        }));
        EXPECT_EQ(services.station->engine->allowed.back(), 7u);
        for (std::size_t i = 0; i < feedWords.size(); ++i)
            EXPECT_EQ(feedEngine(i).allowed.back(), 5u) << i;
        DirectorStation& director = model->director();
        testing::FakeStationEngine& engine = *services.station->engine;
        EXPECT_EQ(director.messageTarget(), std::nullopt);
        EXPECT_EQ(director.messageTargetNotice(), "Ana is not on; choose who to write to");
        engine.next.status = {intercom_engine::ConnectionStatus::connected{}};
        engine.next.stations = {crewStation(12, "Ben"), crewStation(13, "Ana")};
        services.station->timers->fire();
        for (const QString& entry : since(mark))
            EXPECT_FALSE(entry == "director.stop" || entry.startsWith("director.connect") ||
                         entry.startsWith("feed.") || entry == "feeds.detach")
                << entry.toStdString();
        expectOnAsTheyWere(13);
    }

    void expectOnAsTheyWere(std::uint32_t anaNumber) {
        const DirectorStation& director = model->director();
        EXPECT_NE(director.timer(), nullptr);
        EXPECT_EQ(director.talk(), std::set<std::string>{"production"});
        EXPECT_EQ(director.listen(), (std::set<std::string>{"production", "stage"}));
        EXPECT_EQ(director.messageTarget(), DirectorStation::MessageTarget::forStation(anaNumber));
        EXPECT_TRUE(services.station->audio->running);
        EXPECT_EQ(model->feeds().server(), kLocal);
        for (FeedRunner* runner : model->feeds().runners()) EXPECT_NE(runner->timer(), nullptr);
    }

    std::size_t directorWords = 0;
    std::vector<std::size_t> feedWords;
};

TEST_F(TalvaneModelTest, CreatesItsPartsInOrderThenStartsTheServerTheTimerAndTwoTasks) {
    serverAnswers = false;
    create();
    EXPECT_EQ(recorded(),
              (Journal{"make server", "make feeds", "make show", "make director", "make quorvel",
                       "make updates", "notifications.authorize", "server.launch Front Office"}));
    EXPECT_TRUE(model->server().state().isStarting());
    ASSERT_NE(model->heartbeatTimer(), nullptr);
    EXPECT_TRUE(model->heartbeatTimer()->isActive());
    EXPECT_EQ(model->heartbeatTimer()->interval(), 60000);
    EXPECT_FALSE(model->openTalvaneWindow());
    EXPECT_TRUE(model->notifiedRequests().empty());
    EXPECT_EQ(model->launchError(), std::nullopt);

    // The organisation refresh first, then the microphone request, both after creation returned.
    ASSERT_TRUE(waitUntil([&] { return journalHas("microphone.request"); }));
    EXPECT_EQ(since(8), (Journal{"cloud.refreshState", "microphone.request"}));
}

TEST_F(TalvaneModelTest, TakesTheStationNameFromTheStoreElseTheComputer) {
    serverAnswers = false;
    create();
    EXPECT_EQ(model->talvaneName(), "Front Office");
    // Chosen, not stored.
    EXPECT_FALSE(defaults.contains("talvaneName"));

    model.reset();
    defaults.setValue("talvaneName", QString());
    computerNameAsked = 0;
    create();
    EXPECT_EQ(model->talvaneName(), QString());
    EXPECT_EQ(computerNameAsked, 0);

    model.reset();
    defaults.remove("talvaneName");
    computerName.reset();
    create();
    EXPECT_EQ(model->talvaneName(), "Talvane");
}

// A NUL put into the settings file would end the server's name there.
TEST_F(TalvaneModelTest, AStoredNameReachesTheServerWithoutControlCharacters) {
    serverAnswers = false;
    defaults.setValue("talvaneName", QString("Main") + QChar(0) + "Hall\r\n");
    create();
    EXPECT_EQ(model->talvaneName(), "MainHall");
    EXPECT_TRUE(journalHas("server.launch MainHall"));
}

TEST_F(TalvaneModelTest, EveryNameAssignmentIsStoredButOnlyChangesNotify) {
    serverAnswers = false;
    create();
    int changes = 0;
    QObject::connect(model.get(), &TalvaneModel::talvaneNameChanged, [&] { ++changes; });
    model->setTalvaneName("Front Office");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(defaults.stringValue("talvaneName"), QString("Front Office"));
    model->setTalvaneName("Studio");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(defaults.stringValue("talvaneName"), QString("Studio"));
}

TEST_F(TalvaneModelTest, WhenTheServerAnswersTheFeedsJoinItAndAHeartbeatGoesOut) {
    status.crew = 2;
    status.feeds = 1;
    status.relay = "ready";
    create();
    // One for the server coming up and one for its relay state appearing.
    ASSERT_TRUE(waitUntil([&] { return services.heartbeats().size() >= 2; }));
    const Journal& all = recorded();
    for (const char* feed : {"Program", "Pastor"}) {
        const auto joined = std::find(all.begin(), all.end(), "feed.join " + QString(feed) + " " + kLocal);
        ASSERT_NE(joined, all.end()) << feed;
        EXPECT_LT(joined, std::find(all.begin(), all.end(), "cloud.heartbeat Front Office"));
    }

    const auto sent = services.heartbeats().front();
    // The service is told the addresses without the port.
    EXPECT_EQ(sent.addresses, QStringList{"192.168.1.20"});
    EXPECT_EQ(sent.crew, 2);  // the feed is not crew
    EXPECT_EQ(sent.relay, "ready");
    EXPECT_EQ(sent.show, model->show().config().toJson());
    // What the answers lead to goes to the local server.
    services.finishAll();
    ASSERT_FALSE(services.pushes("/relay").empty());
    for (const HttpRequest& request : services.sent()) {
        if (request.method == "PUT") {
            EXPECT_EQ(request.url.authority(), kLocal);
        }
    }
    EXPECT_EQ(model->updates().crewOn(), 2);
    EXPECT_EQ(model->statusText(), QStringLiteral(u"Running \u00B7 Front Office"));
}

TEST_F(TalvaneModelTest, AShowThatCouldNotBeSavedIsHandedToTheServerOnceItRuns) {
    // A directory in the show file's place that can't be moved aside: the server reads no show
    // from it at its start, and the store can't write one there.
    ASSERT_TRUE(QDir(dir.path()).mkpath("show.json/occupied"));
    showFiles.emplace();
    showFiles->moveAside = [](const QString&, qint64) { return std::optional<QString>(); };
    create();
    ASSERT_FALSE(model->show().showFileCurrent());
    ASSERT_TRUE(waitForRunning());
    ASSERT_TRUE(waitUntil([&] { return journalHas("http PUT /config"); }));
    EXPECT_EQ(journalCount("http PUT /config"), 1);
    // Said where the windows say what loading left, not only where the setup is edited.
    ASSERT_TRUE(model->show().loadMessage().has_value());
    EXPECT_TRUE(model->show().loadMessage()->endsWith(
        "/show.json couldn't be moved aside, so it is kept and nothing you change can be saved."))
        << model->show().loadMessage()->toStdString();

    // A show file that holds the setup needs no such help.
    journal.clear();
    QDir(dir.path() + "/show.json").removeRecursively();
    showFiles.reset();
    model.reset();
    create();
    ASSERT_TRUE(model->show().showFileCurrent());
    ASSERT_TRUE(waitForRunning());
    ASSERT_TRUE(waitUntil([&] { return services.heartbeats().size() >= 1; }));
    EXPECT_FALSE(journalHas("http PUT /config"));
}

TEST_F(TalvaneModelTest, MicrophoneGrantedWhileTheServerStartsLeavesTheFeedsToTheServer) {
    serverAnswers = false;
    create();
    ASSERT_TRUE(waitUntil([&] { return bool(microphone.answer); }));
    microphone.answer(true);
    EXPECT_TRUE(model->micAllowed());
    EXPECT_EQ(journalCount("feed.join Program " + kLocal), 0);

    serverAnswers = true;
    ASSERT_TRUE(waitForRunning());
    EXPECT_EQ(journalCount("feed.join Program " + kLocal), 1);
}

TEST_F(TalvaneModelTest, MicrophoneGrantedWhileRunningPointsTheFeedsAgainAndRefusalDoesNot) {
    create();
    ASSERT_TRUE(waitForRunning());
    ASSERT_TRUE(waitUntil([&] { return bool(microphone.answer); }));
    int micChanges = 0;
    QObject::connect(model.get(), &TalvaneModel::micAllowedChanged, [&] { ++micChanges; });
    microphone.answer(false);
    EXPECT_FALSE(model->micAllowed());
    EXPECT_EQ(micChanges, 0);
    EXPECT_EQ(journalCount("feed.join Program " + kLocal), 1);
    microphone.answer(true);
    EXPECT_EQ(micChanges, 1);
    EXPECT_EQ(journalCount("feed.join Program " + kLocal), 2);
    EXPECT_EQ(journalCount("feed.join Pastor " + kLocal), 2);
}

TEST_F(TalvaneModelTest, JoinRequestsAreNotifiedOnceAndWithdrawnWhenGone) {
    status.requests = {{5, "Ana"}, {8, "Ben"}};
    create();
    ASSERT_TRUE(waitUntil([&] { return center.posted.size() >= 2; }));
    ASSERT_EQ(center.posted.size(), 2u);
    EXPECT_EQ(center.posted[0].identifier, "request-5");
    EXPECT_EQ(center.posted[0].title, "Ana wants to join");
    EXPECT_EQ(center.posted[0].body, "Guest, no Quorvel account");
    EXPECT_EQ(center.posted[1].identifier, "request-8");
    EXPECT_EQ(center.posted[1].body, "Signed in, not on a team that uses this Talvane");
    EXPECT_EQ(model->notifiedRequests(), (std::set<std::uint64_t>{5, 8}));

    // Still pending through other changes: not posted again.
    status.uptime = 11;
    ASSERT_TRUE(waitUntil([&] { return model->server().status()->uptimeSecs == 11; }));
    EXPECT_EQ(center.posted.size(), 2);

    status.requests = {{8, "Ben"}};
    ASSERT_TRUE(waitUntil([&] { return journalHas("notifications.remove request-5"); }));
    EXPECT_EQ(model->notifiedRequests(), std::set<std::uint64_t>{8});

    // Back again: a new notification.
    status.requests = {{5, "Ana"}, {8, "Ben"}};
    ASSERT_TRUE(waitUntil([&] { return center.posted.size() >= 3; }));
    EXPECT_EQ(center.posted.size(), 3u);
    EXPECT_EQ(center.posted[2].identifier, "request-5");

    // A document without a list withdraws everything.
    status.withRequestList = false;
    ASSERT_TRUE(waitUntil([&] { return model->notifiedRequests().empty(); }));
    EXPECT_TRUE(journalHas("notifications.remove request-8"));
    EXPECT_EQ(journalCount("notifications.remove request-5"), 2);
}

TEST_F(TalvaneModelTest, ChoosingAJoinRequestOpensTheCrewSection) {
    serverAnswers = false;
    create();
    int opened = 0;
    model->setOpenTalvaneWindow([&] { ++opened; });
    const std::size_t mark = recorded().size();
    notifications.onRequest(123456);
    EXPECT_EQ(defaults.stringValue("talvaneSection"), QString("crew"));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(since(mark), Journal{"activate"});

    // Without a registered window the section is still chosen and the application comes forward.
    model->setOpenTalvaneWindow({});
    defaults.remove("talvaneSection");
    model->openCrew();
    EXPECT_EQ(defaults.stringValue("talvaneSection"), QString("crew"));
    EXPECT_EQ(journalCount("activate"), 2);
}

TEST_F(TalvaneModelTest, TheMainSectionIsTheStoredOneWhoeverWritesIt) {
    serverAnswers = false;
    create();
    EXPECT_EQ(model->mainSection(), std::nullopt);
    QSignalSpy changed(model.get(), &TalvaneModel::mainSectionChanged);

    model->setMainSection("feeds");
    EXPECT_EQ(defaults.stringValue("talvaneSection"), QString("feeds"));
    // Text no window knows is kept as written: a window shows its overview for it.
    defaults.setValue("talvaneSection", "Crew");
    EXPECT_EQ(model->mainSection(), QString("Crew"));
    defaults.setValue("talvaneName", "Booth");
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(TalvaneModelTest, RenameKeepsTheStationsOnAndRestartsTheServerUnderTheNewName) {
    status.crew = 3;
    status.relay = "ready";
    create();
    ASSERT_TRUE(waitForRunning());
    model->startDirector();
    ASSERT_TRUE(waitUntil([&] { return journalCount("feed.join Pastor " + kLocal) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return services.heartbeats().size() >= 2; }));
    speakOnProduction();
    const std::size_t beats = services.heartbeats().size();
    const std::size_t mark = recorded().size();

    // Another program takes the port as the server goes.
    portHolder = 1;
    model->rename("  Main Campus \t");
    EXPECT_EQ(model->talvaneName(), "Main Campus");
    EXPECT_EQ(defaults.stringValue("talvaneName"), QString("Main Campus"));
    EXPECT_EQ(since(mark), Journal{"server.terminate"});
    EXPECT_EQ(model->feeds().server(), kLocal);
    loseConnections();

    // The heartbeat reads the stopped server: nothing of the old document.
    ASSERT_TRUE(waitUntil([&] { return services.heartbeats().size() > beats; }));
    const auto beat = services.heartbeats()[beats];
    EXPECT_EQ(beat.name, "Main Campus");
    EXPECT_TRUE(beat.addresses.isEmpty());
    EXPECT_EQ(beat.crew, 0);
    EXPECT_EQ(beat.relay, "off");

    // The server comes back under the new name, but the port is not its own: no word.
    ASSERT_TRUE(waitUntil([&] { return journalHas("server.launch Main Campus"); }));
    ASSERT_TRUE(waitUntil([&] { return model->server().failedPolls() >= 4; }));
    expectHeldWithoutAWord();

    // Once it holds its port and answers, the stations join it as they were.
    portHolder = processes.back()->processId();
    ASSERT_TRUE(waitForRunning());
    expectJoinedAgainAsTheyWere(mark);
}

TEST_F(TalvaneModelTest, RenameIgnoresEmptyUnchangedAndUnsafeNames) {
    create();
    ASSERT_TRUE(waitForRunning());
    ASSERT_TRUE(waitUntil([&] { return services.heartbeats().size() >= 1; }));
    const std::size_t mark = recorded().size();
    for (const QString& name :
         {QString(" \t "), QString(""), QString("Front Office"), QString(" Front Office "),
          QString("--config=/tmp/x"), QString("Main\nCampus"), QString("Main Campus\n")}) {
        model->rename(name);
        EXPECT_EQ(model->talvaneName(), "Front Office") << name.toStdString();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(since(mark), Journal{});
    EXPECT_FALSE(defaults.contains("talvaneName"));
}

TEST_F(TalvaneModelTest, RenameToTheSameNameRestartsAServerThatIsNotRunning) {
    serverAnswers = false;
    create();
    model->server().stop();
    model->rename("Front Office");
    EXPECT_TRUE(model->server().restartPending());
    ASSERT_TRUE(waitUntil([&] { return journalCount("server.launch Front Office") >= 2; }));
}

TEST_F(TalvaneModelTest, ApplyShowSavesSendsAndThenSendsAHeartbeat) {
    create();
    ASSERT_TRUE(waitForRunning());
    // The heartbeat for the server's start goes out after the running state is seen.
    ASSERT_TRUE(waitUntil([&] { return services.heartbeats().size() >= 1; }));
    services.answerAtOnce();
    const std::size_t beats = services.heartbeats().size();

    ShowConfig show = model->show().config();
    ShowConfig::Role role;
    role.name = "Usher";
    show.roles.push_back(role);
    bool done = false;
    model->applyShow(show, [&] { done = true; });
    EXPECT_EQ(model->show().config(), show);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const Journal& all = recorded();
    const auto put = std::find(all.begin(), all.end(), "http PUT /config");
    ASSERT_NE(put, all.end());
    EXPECT_LT(put, std::find(put, all.end(), "cloud.heartbeat Front Office"));
    ASSERT_EQ(services.heartbeats().size(), beats + 1);
    EXPECT_EQ(services.heartbeats().back().show, show.toJson());
    EXPECT_EQ(model->roleNames().back(), "Usher");
}

TEST_F(TalvaneModelTest, OrganisationOperationsWaitForEachStep) {
    serverAnswers = false;
    create();
    ASSERT_TRUE(waitUntil([&] { return journalHas("microphone.request"); }));
    services.finishAll();

    // link: registered, the auth pushed and the state read; then a heartbeat once it is done.
    std::size_t mark = recorded().size();
    bool done = false;
    model->link("ABC-123", [&] { done = true; });
    EXPECT_EQ(since(mark), Journal{"cloud.link 123 Front Office"});
    for (int step = 0; step < 3; ++step) services.finishNext();
    EXPECT_EQ(since(mark), (Journal{"cloud.link 123 Front Office", "cloud.pushAuth " + kLocal,
                                    "cloud.refreshState", "cloud.heartbeat Front Office"}));
    EXPECT_FALSE(done);
    services.finishAll();
    EXPECT_TRUE(done);

    // Each setting is made before the push that carries it.
    mark = recorded().size();
    model->setGuestsAllowed(false);
    EXPECT_EQ(since(mark), Journal{"cloud.pushAuth " + kLocal});
    EXPECT_FALSE(model->quorvel().guestsAllowed());
    EXPECT_FALSE(QJsonDocument::fromJson(services.pushes("/auth").back()).object().value("guests").toBool(true));
    services.finishAll();

    mark = recorded().size();
    model->setRemoteAccess(true);
    EXPECT_EQ(since(mark), Journal{"cloud.heartbeat Front Office"});
    EXPECT_TRUE(services.heartbeats().back().remoteOn);
    services.finishAll();
    EXPECT_EQ(since(mark).back(), "cloud.pushRelay grant " + kLocal);

    mark = recorded().size();
    model->setRemoteAccess(false);
    EXPECT_EQ(since(mark), Journal{"cloud.pushRelay none " + kLocal});
    EXPECT_FALSE(model->quorvel().remoteAccess());
    services.finishNext();
    EXPECT_EQ(since(mark).back(), "cloud.heartbeat Front Office");
    services.finishAll();

    mark = recorded().size();
    model->refreshTeams();
    EXPECT_EQ(since(mark), Journal{"cloud.refreshState"});
    services.finishAll();

    // unlink while the server holds a relay grant: cleared, auth pushed, then the relay
    // withdrawn; no heartbeat.
    model->setRemoteAccess(true);
    services.finishAll();
    const int beats = journalCount("cloud.heartbeat Front Office");
    mark = recorded().size();
    done = false;
    model->unlink([&] { done = true; });
    EXPECT_EQ(since(mark), Journal{"cloud.pushAuth " + kLocal});
    EXPECT_EQ(model->quorvel().link(), std::nullopt);
    EXPECT_TRUE(model->quorvel().teams().empty());
    EXPECT_EQ(services.pushes("/auth").back(), "null");
    services.finishNext();
    EXPECT_EQ(since(mark).back(), "cloud.pushRelay none " + kLocal);
    services.finishNext();
    EXPECT_TRUE(done);
    EXPECT_EQ(journalCount("cloud.heartbeat Front Office"), beats);
}

TEST_F(TalvaneModelTest, MovesAStationOnlyToARoleTheShowStillHas) {
    create();
    ASSERT_TRUE(waitForRunning());
    services.answerAtOnce();
    applyRoles({"Camera", "Audio"});

    const std::size_t mark = recorded().size();
    for (const QString& gone : {QString("Lighting"), QString("camera"), QString()})
        model->moveStation(2, gone);
    EXPECT_EQ(since(mark), Journal{});
    model->moveStation(2, "Audio");
    EXPECT_EQ(since(mark), Journal{"http POST /stations/2/move"});
}

TEST_F(TalvaneModelTest, LetsAPersonInOnlyWithARoleTheShowStillHas) {
    create();
    ASSERT_TRUE(waitForRunning());
    services.answerAtOnce();
    applyRoles({"Camera", "Audio"});
    EXPECT_TRUE(model->canLetIn("Audio"));

    const std::size_t mark = recorded().size();
    for (const QString& gone : {QString("Lighting"), QString("camera"), QString()}) {
        EXPECT_FALSE(model->canLetIn(gone)) << gone.toStdString();
        model->approveRequest(7, gone);
    }
    EXPECT_EQ(since(mark), Journal{});
    model->approveRequest(7, "Audio");
    EXPECT_EQ(since(mark), Journal{"http POST /requests/7/approve"});
}

TEST_F(TalvaneModelTest, TheDirectorStationJoinsOnlyTheRunningLocalServer) {
    serverAnswers = false;
    create();
    model->startDirector();
    EXPECT_EQ(model->director().timer(), nullptr);
    // Nothing to join while the server starts.
    EXPECT_FALSE(journalHas("director.connect " + kLocal));
    EXPECT_FALSE(services.station->audio->running);

    // The window still wants the station: it joins once the server answers.
    serverAnswers = true;
    ASSERT_TRUE(waitForRunning());
    EXPECT_EQ(journalCount("director.connect " + kLocal), 1);
    EXPECT_NE(model->director().timer(), nullptr);
    const std::size_t mark = recorded().size();
    model->startDirector();
    model->stopDirector();
    EXPECT_EQ(model->director().timer(), nullptr);
    EXPECT_EQ(since(mark), (Journal{"director.stop"}));
}

TEST_F(TalvaneModelTest,
       TheStationsStayOnThroughAServerThatEndedAndJoinOnlyTheNextOneThatHoldsThePort) {
    create();
    ASSERT_TRUE(waitForRunning());
    model->startDirector();
    ASSERT_TRUE(waitUntil([&] { return journalCount("feed.join Pastor " + kLocal) == 1; }));
    speakOnProduction();
    const std::size_t mark = recorded().size();

    // The server ends by itself and another program takes its port before the restart.
    portHolder = 1;
    processes.back()->inner.end(ChildExit{true, 9});
    EXPECT_FALSE(model->server().state().isRunning());
    EXPECT_EQ(model->feeds().server(), kLocal);
    loseConnections();

    // The next launch runs, but the port is not its own: every poll is refused and no word comes.
    ASSERT_TRUE(waitUntil([&] { return launches >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return model->server().failedPolls() >= 4; }));
    EXPECT_FALSE(model->server().state().isRunning());
    expectHeldWithoutAWord();

    // Once the launched server holds its port and answers, the stations join it as they were.
    portHolder = processes.back()->processId();
    ASSERT_TRUE(waitForRunning());
    expectJoinedAgainAsTheyWere(mark);

    // A director window closed meanwhile is not brought back by the next launch.
    model->stopDirector();
    portHolder.reset();
    processes.back()->inner.end(ChildExit{false, 1});
    ASSERT_TRUE(waitUntil([&] { return launches >= 3; }));
    ASSERT_TRUE(waitForRunning());
    EXPECT_EQ(journalCount("director.connect " + kLocal), 1);
    EXPECT_EQ(model->director().timer(), nullptr);
}

// An engine that gave up (refused, or lost before its audio ever connected) does not join again by
// itself: the next launch gets it back, held like the others, without stopping its station.
TEST_F(TalvaneModelTest, StationsWhoseEngineGaveUpJoinTheNextLaunchWithoutARestart) {
    create();
    ASSERT_TRUE(waitForRunning());
    model->startDirector();
    ASSERT_TRUE(waitUntil([&] { return journalCount("feed.join Pastor " + kLocal) == 1; }));
    speakOnProduction();
    const std::size_t mark = recorded().size();
    const auto failed = intercom_engine::ConnectionStatus{
        intercom_engine::ConnectionStatus::failed{"connection reset", std::nullopt}};
    services.station->engine->next.status = failed;
    services.station->timers->fire();
    feedEngine(0).next.status = failed;
    const auto feedJoins = [&](const std::string& name) {
        const std::string entry = "engine.connectFeed(" + kLocal.toStdString() + "," + name + ")";
        return std::count(services.feedWorld.log.begin(), services.feedWorld.log.end(), entry);
    };
    ASSERT_EQ(feedJoins("Program"), 1);

    processes.back()->inner.end(ChildExit{true, 9});
    ASSERT_TRUE(waitUntil([&] { return launches >= 2; }));
    ASSERT_TRUE(waitForRunning());
    ASSERT_TRUE(waitUntil([&] { return journalCount("director.connect " + kLocal) == 2; }));
    EXPECT_EQ(feedJoins("Program"), 2);
    EXPECT_EQ(feedJoins("Pastor"), 1);
    EXPECT_TRUE(
        waitUntil([&] { return services.station->engine->held == 0 && feedEngine(0).held == 0; }));
    for (const QString& entry : since(mark))
        EXPECT_FALSE(entry == "director.stop" || entry.startsWith("feed.leave"))
            << entry.toStdString();
    EXPECT_EQ(model->director().talk(), std::set<std::string>{"production"});
}

TEST_F(TalvaneModelTest, StationsJoinOnlyOnAWordGivenWhileTheLaunchedServerHoldsItsPort) {
    create();
    ASSERT_TRUE(waitForRunning());
    model->startDirector();
    testing::FakeStationEngine& director = *services.station->engine;
    const auto feedEngines = [&] {
        std::vector<testing::FakeStationEngine*> engines;
        for (FeedRunner* runner : model->feeds().runners())
            engines.push_back(&static_cast<testing::FakeFeedCapture&>(runner->capture()).fakeEngine);
        return engines;
    };
    // Each station held its joins before it connected, and had its word at once.
    ASSERT_TRUE(waitUntil([&] { return feedEngines().size() == 2 && feedEngines()[0]->holds > 0; }));
    EXPECT_EQ(director.holds, 1);
    EXPECT_EQ(director.allowed, std::vector<std::uint64_t>{1});
    for (auto* feed : feedEngines()) {
        EXPECT_EQ(feed->held, 0u);
        EXPECT_FALSE(feed->allowed.empty());
    }

    // The director's engine loses its connection and holds by itself. The answers still come, but
    // by the time each is handled the server no longer holds its port: no word.
    director.held = 7;
    serverPortCheckFails = true;
    const int checks = serverPortChecks;
    ASSERT_TRUE(waitUntil([&] { return serverPortChecks >= checks + 3; }));
    EXPECT_EQ(director.allowed, std::vector<std::uint64_t>{1});

    // The launched server holds its port again: the next answer brings the word for hold 7.
    serverPortCheckFails = false;
    ASSERT_TRUE(waitUntil([&] { return director.held == 0; }));
    EXPECT_EQ(director.allowed, (std::vector<std::uint64_t>{1, 7}));

    // A hold that begins while the port is checked is not ended by that check's word.
    director.held = 8;
    onServerPortCheck = [&] {
        if (director.held == 8) director.held = 9;
    };
    ASSERT_TRUE(waitUntil([&] { return director.held == 0; }));
    EXPECT_EQ(director.allowed, (std::vector<std::uint64_t>{1, 7, 8, 9}));
    onServerPortCheck = nullptr;
}

TEST_F(TalvaneModelTest, LoginItemFollowsWhatTheSystemReports) {
    serverAnswers = false;
    loginItem.enabled = true;
    create();
    EXPECT_TRUE(model->launchAtLogin());

    model->setLaunchAtLogin(false);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_EQ(model->launchError(), std::nullopt);

    loginItem.failure = "Couldn't write the login item (Permission denied)";
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->launchError(), loginItem.failure);
    EXPECT_FALSE(model->launchAtLogin());

    loginItem.failure.reset();
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->launchError(), std::nullopt);
    EXPECT_TRUE(model->launchAtLogin());
}

TEST_F(TalvaneModelTest, QuitStopsDirectorFeedsAndServerInOrderAndCleanUpIsSafeToRepeat) {
    create();
    ASSERT_TRUE(waitForRunning());
    std::size_t mark = recorded().size();
    model->quit();
    EXPECT_EQ(since(mark), (Journal{"director.stop", "feeds.detach", "feed.leave Program",
                                    "feed.leave Pastor", "server.terminate", "terminate"}));
    EXPECT_TRUE(model->server().state().isStopped());
    EXPECT_FALSE(power.held());

    // The termination hook after quit: feeds and server again, the director station left alone.
    // The feeds have nothing left to leave; their captures are told to stop once more.
    const auto captureStops = [&] {
        return std::count(services.feedWorld.log.begin(), services.feedWorld.log.end(), "capture.stop");
    };
    const auto stopsBefore = captureStops();
    mark = recorded().size();
    model->terminationCleanup();
    EXPECT_EQ(since(mark), Journal{});
    EXPECT_EQ(captureStops(), stopsBefore + 2);
    EXPECT_TRUE(model->server().state().isStopped());
    EXPECT_FALSE(model->server().restartPending());
}

TEST_F(TalvaneModelTest, TheHeartbeatRepeatsOnItsTimer) {
    serverAnswers = false;
    heartbeatInterval = std::chrono::milliseconds(20);
    create();
    services.answerAtOnce();
    ASSERT_TRUE(waitUntil([&] { return services.heartbeats().size() >= 3; }));
    EXPECT_EQ(services.heartbeats().front().relay, "off");
}

TEST_F(TalvaneModelTest, CallbacksLeftBehindDoNothingOnceTheModelIsGone) {
    serverAnswers = false;
    create();
    model.reset();
    const std::size_t mark = recorded().size();
    notifications.onRequest(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(since(mark), Journal{});
}

}  // namespace
}  // namespace talvane

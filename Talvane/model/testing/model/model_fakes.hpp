#pragma once

// Fakes for the application model's services. Each writes what it is asked to do into one shared
// journal, so a test can check the order across services.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "model/cloud_link_api.hpp"
#include "model/director_station_api.hpp"
#include "model/feed_store_api.hpp"
#include "platform/journal.hpp"
#include "show/show_config.hpp"

namespace talvane::testing {

class FakeDirectorStation final : public DirectorStationApi {
  public:
    explicit FakeDirectorStation(Journal& journal) : journal_(journal) {}
    void stop() override { journal_.push_back("director.stop"); }
    std::vector<intercom_engine::IncomingSignal> incomingCalls() const override { return calls; }
    std::vector<intercom_engine::IncomingSignal> incomingPings() const override { return pings; }

    std::vector<intercom_engine::IncomingSignal> calls;
    std::vector<intercom_engine::IncomingSignal> pings;

  private:
    Journal& journal_;
};

class FakeFeedRunner final : public FeedRunnerApi {
  public:
    FakeFeedRunner(Journal& journal, QString name) : journal_(journal), name_(std::move(name)) {}
    void stop() override { journal_.push_back("feed.stop " + name_); }

  private:
    Journal& journal_;
    QString name_;
};

class FakeFeedStore final : public FeedStoreApi {
  public:
    explicit FakeFeedStore(Journal& journal) : journal_(journal) {
        for (const char* name : {"Program", "Pastor"})
            runners_.push_back(std::make_unique<FakeFeedRunner>(journal, name));
    }
    std::vector<FeedRunnerApi*> runners() const override {
        std::vector<FeedRunnerApi*> list;
        for (const auto& r : runners_) list.push_back(r.get());
        return list;
    }
    std::optional<QString> server() const override { return server_; }
    void detach() override {
        journal_.push_back("feeds.detach");
        server_.reset();
    }
    void setServer(const QString& address) override {
        journal_.push_back("feeds.setServer " + address);
        server_ = address;
    }

  private:
    Journal& journal_;
    std::vector<std::unique_ptr<FakeFeedRunner>> runners_;
    std::optional<QString> server_;
};

// Records every call; completions wait until the test releases them (or run at once when
// `answerAtOnce`), so a test can prove that a step waits for the one before.
class FakeCloudLink final : public CloudLinkApi {
  public:
    struct Heartbeat {
        QString name;
        QStringList addresses;
        int crew = 0;
        ShowConfig show;
        QString server;
        QString relay;
    };

    explicit FakeCloudLink(Journal& journal) : journal_(journal) {}

    void heartbeat(const QString& name, const QStringList& addresses, int crew,
                   const ShowConfig& show, const LocalServer& server, const QString& relay,
                   Done done) override {
        heartbeats.push_back({name, addresses, crew, show, server.address(), relay});
        record("cloud.heartbeat " + name, std::move(done));
    }
    void refreshState(const LocalServer& server, Done done) override {
        record("cloud.refreshState " + server.address(), std::move(done));
    }
    void link(const QString& code, const QString& name, const LocalServer& server, Done done) override {
        record("cloud.link " + code + " " + name + " " + server.address(), std::move(done));
    }
    void pushAuth(const LocalServer& server, Done done) override {
        record("cloud.pushAuth " + server.address(), std::move(done));
    }
    void pushRelay(std::nullopt_t, const LocalServer& server, Done done) override {
        record("cloud.pushRelay none " + server.address(), std::move(done));
    }
    void clearLink() override { journal_.push_back("cloud.clearLink"); }
    void clearTeams() override { journal_.push_back("cloud.clearTeams"); }
    void setGuestsAllowed(bool allowed) override {
        journal_.push_back(QStringLiteral("cloud.guestsAllowed %1").arg(allowed));
    }
    void setRemoteAccess(bool on) override {
        journal_.push_back(QStringLiteral("cloud.remoteAccess %1").arg(on));
    }

    // Completes the oldest waiting call.
    void finishNext() {
        Done done = std::move(waiting.front());
        waiting.pop_front();
        if (done) done();
    }
    void finishAll() {
        while (!waiting.empty()) finishNext();
    }

    bool answerAtOnce = false;
    std::vector<Heartbeat> heartbeats;
    std::deque<Done> waiting;

  private:
    void record(const QString& entry, Done done) {
        journal_.push_back(entry);
        if (answerAtOnce) {
            if (done) done();
        } else {
            waiting.push_back(std::move(done));
        }
    }
    Journal& journal_;
};

}  // namespace talvane::testing

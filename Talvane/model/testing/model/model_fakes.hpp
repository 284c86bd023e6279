#pragma once

// The model's own services, the real ones, over the fakes each of them takes, and a record of
// what they did in one journal beside the entries of the desktop's fakes. The feeds are noted as
// their runners join and leave the server, the organisation link as each request goes out; the
// station's own log is read into the journal before any later entry, so the journal keeps the
// order across services.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "cloud/quorvel_link.hpp"
#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "feeds/feed_fakes.hpp"
#include "feeds/feed_store.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/journal.hpp"
#include "platform/user_defaults.hpp"

namespace talvane::testing {

// Where the model finds its media server.
inline const QString kLocal = QStringLiteral("127.0.0.1:7700");

// An HTTP client that notes each request as it goes out and leaves the answer to a scripted one.
class NotingHttpClient final : public HttpClient {
  public:
    explicit NotingHttpClient(std::function<void(const HttpRequest&)> note) : note_(std::move(note)) {}
    void send(const HttpRequest& request, QObject* owner, Completion done) override {
        note_(request);
        fake.send(request, owner, std::move(done));
    }
    FakeHttpClient fake;

  private:
    std::function<void(const HttpRequest&)> note_;
};

class ModelServices {
  public:
    // What a heartbeat request told the organisation service.
    struct Heartbeat {
        QString name;
        QStringList addresses;
        int crew = 0;
        QJsonObject show;
        bool remoteOn = false;
        QString relay;
    };

    // Two program feeds ("Program", "Pastor") on an input the computer has, and a link to an
    // organisation, so that every service has something to do.
    ModelServices(Journal& journal, UserDefaults& defaults, QString filesFolder)
        : journal_(journal), defaults_(defaults), filesFolder_(std::move(filesFolder)) {
        feedWorld.inputs->inputs = {audioInput("desk", "Desk Mic", 2)};
        std::vector<FeedConfig> feeds;
        for (const char* name : {"Program", "Pastor"}) {
            FeedConfig feed;
            feed.id = QUuid::createUuid();
            feed.name = QString::fromLatin1(name);
            feed.deviceUID = QStringLiteral("desk");
            feed.deviceName = QStringLiteral("Desk Mic");
            feeds.push_back(feed);
        }
        defaults_.setValue(FeedStore::feedsKey, encodeFeedConfigs(feeds));
        makeQuorvel()->setLink(QuorvelLink::Link{"srv-1", "Grace", "pk-1"});
    }

    std::unique_ptr<FeedStore> makeFeeds() {
        auto store = std::make_unique<FeedStore>(defaults_, feedWorld.environment());
        FeedStore* feeds = store.get();
        QObject::connect(feeds, &FeedStore::serverChanged, feeds, [this, feeds] {
            if (!feeds->server()) note(QStringLiteral("feeds.detach"));
        });
        for (FeedRunner* runner : feeds->runners())
            QObject::connect(runner, &FeedRunner::engineConnectedChanged, runner, [this, runner] {
                note(runner->engineConnected()
                         ? "feed.join " + runner->config().name + " " + runner->server().value_or(QString())
                         : "feed.leave " + runner->config().name);
            });
        return store;
    }

    // A station on fresh fakes each time: the fakes go with the station that owns them.
    std::unique_ptr<DirectorStation> makeDirector() {
        station = std::make_unique<FakeStationParts>(stationLog);
        return std::make_unique<DirectorStation>(defaults_, station->take());
    }

    std::unique_ptr<QuorvelLink> makeQuorvel() {
        const QuorvelConfig config{QUrl(QStringLiteral("http://quorvel.test/prod/")), "app-1", "client-1"};
        return std::make_unique<QuorvelLink>(defaults_, cloudHttp, filesFolder_, config);
    }

    // Reads the station's new log lines into the journal.
    void flush() {
        for (; stationRead_ < stationLog.size(); ++stationRead_) {
            const QString line = QString::fromStdString(stationLog[stationRead_]);
            if (line == "audio.stop") journal_.push_back(QStringLiteral("director.stop"));
            if (line.startsWith("engine.connect("))
                journal_.push_back("director.connect " + line.mid(15).section(',', 0, 0));
        }
    }
    void note(const QString& entry) {
        flush();
        journal_.push_back(entry);
    }

    // The organisation service and the media server answer every request the link sends: the
    // service with the stored link's key, one team, and a relay grant while remote access is on; the
    // server with an empty success.
    void answerAtOnce() {
        cloudHttp.fake.responder = &answer;
        finishAll();
    }
    // Answers the oldest request the link is waiting on.
    void finishNext() { cloudHttp.fake.answerNext(answer(cloudHttp.fake.pending.front().request)); }
    // Answers until the link waits on nothing, requests sent on the way included.
    void finishAll() {
        while (!cloudHttp.fake.pending.empty()) finishNext();
    }
    bool linkWaits() const { return !cloudHttp.fake.pending.empty(); }

    std::vector<Heartbeat> heartbeats() const {
        std::vector<Heartbeat> beats;
        for (const HttpRequest& request : cloudHttp.fake.sent) {
            if (function(request) != "talvaneHeartbeat") continue;
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            Heartbeat beat;
            beat.name = body.value("name").toString();
            for (const QJsonValue& address : body.value("addresses").toArray())
                beat.addresses.push_back(address.toString());
            beat.crew = body.value("stations").toInt();
            beat.show = body.value("config").toObject();
            beat.remoteOn = body.value("remote").toObject().value("on").toBool();
            beat.relay = body.value("remote").toObject().value("state").toString();
            beats.push_back(beat);
        }
        return beats;
    }
    // The bodies the link pushed to the media server's `path` ("/auth", "/relay").
    std::vector<QByteArray> pushes(const QString& path) const {
        std::vector<QByteArray> bodies;
        for (const HttpRequest& request : cloudHttp.fake.sent)
            if (request.method == "PUT" && request.url.path() == path) bodies.push_back(request.body);
        return bodies;
    }
    std::vector<HttpRequest> sent() const { return cloudHttp.fake.sent; }

    FakeFeedWorld feedWorld;
    CallLog stationLog;
    std::unique_ptr<FakeStationParts> station;
    NotingHttpClient cloudHttp{[this](const HttpRequest& request) { note(entryFor(request)); }};

  private:
    // The cloud function a request calls; empty for a push to the media server.
    static QString function(const HttpRequest& request) {
        const QString path = request.url.path();
        return path.contains("/functions/") ? path.section('/', -1) : QString();
    }

    static HttpResponse answer(const HttpRequest& request) {
        const QString called = function(request);
        if (called == "talvaneRegister")
            return HttpResponse::answer(
                200, R"({"result":{"server":{"id":"srv-1"},"organization":{"name":"Grace"},"publicKey":"pk-1"}})");
        if (called == "talvaneState")
            return HttpResponse::answer(
                200, R"({"result":{"publicKey":"pk-1","teams":[{"id":"t1","name":"Audio","positions":[]}]}})");
        if (called == "talvaneHeartbeat") {
            const bool remote =
                QJsonDocument::fromJson(request.body).object().value("remote").toObject().value("on").toBool();
            return HttpResponse::answer(
                200, remote ? R"({"result":{"publicKey":"pk-1","relay":{"url":"wss://relay.quorvel.test","token":"tk-1"}}})"
                            : R"({"result":{"publicKey":"pk-1","relay":null}})");
        }
        return HttpResponse::answer(200, "{}");
    }

    // "cloud.heartbeat <name>", "cloud.refreshState", "cloud.link <code> <name>",
    // "cloud.pushAuth <server>", "cloud.pushRelay none|grant <server>".
    static QString entryFor(const HttpRequest& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString called = function(request);
        if (called == "talvaneHeartbeat") return "cloud.heartbeat " + body.value("name").toString();
        if (called == "talvaneState") return QStringLiteral("cloud.refreshState");
        if (called == "talvaneRegister")
            return "cloud.link " + body.value("activationCode").toString() + " " + body.value("name").toString();
        if (!called.isEmpty()) return "cloud." + called;
        const QString server = request.url.authority();
        if (request.url.path() == "/auth") return "cloud.pushAuth " + server;
        if (request.url.path() == "/relay")
            return QStringLiteral("cloud.pushRelay %1 %2").arg(request.body == "null" ? "none" : "grant", server);
        return "cloud." + request.method + " " + request.url.toString();
    }

    Journal& journal_;
    UserDefaults& defaults_;
    QString filesFolder_;
    std::size_t stationRead_ = 0;
};

}  // namespace talvane::testing

/*
 * Lets the application model run without a cloud service, a desktop session or a server process.
 * The recording fakes hold a reference to the test's Journal, which must outlive them, and append
 * a text for each command, so a test can compare the entries added after a given point. What the
 * model reads back comes from public fields the test sets, and replies that would arrive later are
 * kept until the test releases them. StatusDocument supplies the JSON for a server's status
 * answer.
 */
#pragma once

// Fakes for the application model's services and desktop seams. Each writes what it is asked to
// do into one shared journal, so a test can check the order across services.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "app/cloud_link_api.hpp"
#include "app/director_station_api.hpp"
#include "app/feed_store_api.hpp"
#include "platform/child_process.hpp"
#include "platform/login_item.hpp"
#include "platform/microphone_access.hpp"
#include "platform/notification_center.hpp"
#include "platform/power_activity.hpp"
#include "platform/updater.hpp"
#include "platform/updates.hpp"
#include "show/show_config.hpp"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace talvane::testing {

using Journal = std::vector<QString>;

// Only stop() is recorded. The queries return copies of the public lists, so a test makes a signal
// arrive or end by changing a list.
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

// Owns two runners, Program and Pastor, for its whole life and gives them its own journal.
// Stopping the first one adds "feed.stop Program".
class FakeFeedStore final : public FeedStoreApi {
  public:
    explicit FakeFeedStore(Journal& journal) : journal_(journal) {
        for (const char* name : {"Program", "Pastor"})
            runners_.push_back(std::make_unique<FakeFeedRunner>(journal, name));
    }
    // The pointers are borrowed and stay valid as long as the store does.
    std::vector<FeedRunnerApi*> runners() const override {
        std::vector<FeedRunnerApi*> list;
        for (const auto& r : runners_) list.push_back(r.get());
        return list;
    }
    std::optional<QString> server() const override { return server_; }
    // Forgets the server but does not stop the runners, so a "feed.stop" entry in the journal
    // comes from a separate call to the runner.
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
    // Keeps all arguments of one heartbeat, because its journal entry holds just the name.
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
                   const ShowConfig& show, const QString& server, const QString& relay,
                   Done done) override {
        // Stored before record(), which may run the completion at once; the completion then
        // already finds this heartbeat in the list.
        heartbeats.push_back({name, addresses, crew, show, server, relay});
        record("cloud.heartbeat " + name, std::move(done));
    }
    void refreshState(const QString& server, Done done) override {
        record("cloud.refreshState " + server, std::move(done));
    }
    void link(const QString& code, const QString& name, const QString& server, Done done) override {
        record("cloud.link " + code + " " + name + " " + server, std::move(done));
    }
    void pushAuth(const QString& server, Done done) override {
        record("cloud.pushAuth " + server, std::move(done));
    }
    void pushRelay(std::nullopt_t, const QString& server, Done done) override {
        record("cloud.pushRelay none " + server, std::move(done));
    }
    // The calls from here to setRemoteAccess() take no completion, so they are recorded directly
    // and never enter the waiting queue.
    void clearLink() override { journal_.push_back("cloud.clearLink"); }
    void clearTeams() override { journal_.push_back("cloud.clearTeams"); }
    void setGuestsAllowed(bool allowed) override {
        // The flag is formatted as a number, so allowing guests reads "cloud.guestsAllowed 1" and
        // forbidding them "cloud.guestsAllowed 0".
        journal_.push_back(QStringLiteral("cloud.guestsAllowed %1").arg(allowed));
    }
    void setRemoteAccess(bool on) override {
        journal_.push_back(QStringLiteral("cloud.remoteAccess %1").arg(on));
    }

    // Completes the oldest waiting call.
    void finishNext() {
        // There must be a waiting call. It is taken off the queue before it runs, because the
        // completion may make the next cloud call, which adds to the same queue.
        Done done = std::move(waiting.front());
        waiting.pop_front();
        if (done) done();
    }
    // Also finishes calls that the completions themselves add, as the queue is checked again after
    // each one. A completion that keeps queuing another call would keep this loop going.
    void finishAll() {
        while (!waiting.empty()) finishNext();
    }

    // Applies to calls made after it is set. Those already waiting still need finishNext() or
    // finishAll().
    bool answerAtOnce = false;
    std::vector<Heartbeat> heartbeats;
    std::deque<Done> waiting;

  private:
    void record(const QString& entry, Done done) {
        // The entry is written before the completion runs, so whatever the completion triggers
        // comes after it in the journal.
        journal_.push_back(entry);
        if (answerAtOnce) {
            if (done) done();
        } else {
            waiting.push_back(std::move(done));
        }
    }
    Journal& journal_;
};

class FakeNotificationCenter final : public NotificationCenter {
  public:
    explicit FakeNotificationCenter(Journal& journal) : journal_(journal) {}
    void setCategories(const QList<NotificationCategory>& list) override { categories = list; }
    void requestAuthorization() override { journal_.push_back("notifications.authorize"); }
    void add(const NotificationRequest& request) override {
        // The journal gets just the identifier, for checking the order; the whole request is kept
        // in `added` for checking its content.
        journal_.push_back("notifications.add " + request.identifier);
        added.push_back(request);
    }
    QStringList deliveredIdentifiers() const override { return {}; }
    // Records the identifiers joined by commas, as in "notifications.remove a,b". The `added` list
    // keeps its requests, so it shows everything ever added.
    void removeDelivered(const QStringList& identifiers) override {
        journal_.push_back("notifications.remove " + identifiers.join(','));
    }

    QList<NotificationCategory> categories;
    std::vector<NotificationRequest> added;

  private:
    Journal& journal_;
};

class FakeLoginItem final : public LoginItem {
  public:
    bool isEnabled() const override { return enabled; }
    std::optional<QString> setEnabled(bool on) override {
        // With a failure set, the text is returned as the error and `enabled` keeps its old value,
        // like a system that refuses the change.
        if (failure) return failure;
        enabled = on;
        return std::nullopt;
    }
    bool enabled = false;
    std::optional<QString> failure;
};

// Holds the answer until the test gives it.
class FakeMicrophoneAccess final : public MicrophoneAccess {
  public:
    explicit FakeMicrophoneAccess(Journal& journal) : journal_(journal) {}
    bool isAuthorized() const override { return authorized; }
    void requestAccess(QObject*, std::function<void(bool)> reply) override {
        journal_.push_back("microphone.request");
        // Keeps one reply, so a second request replaces the first. Calling `answer` does not
        // change `authorized`; a test that needs both sets both. Before any request `answer` is
        // empty and must not be called.
        answer = std::move(reply);
    }
    bool authorized = false;
    std::function<void(bool)> answer;

  private:
    Journal& journal_;
};

// A media server that starts, never writes and ends when asked.
class FakeChildProcess final : public ChildProcess {
  public:
    explicit FakeChildProcess(Journal& journal) : journal_(journal) {}
    std::optional<QString> start(const ChildLaunch& launch) override {
        // Records the value after "--name", so the arguments "--name", "Main" give "server.launch
        // Main". If the option is missing or comes last, the name is left empty.
        const qsizetype name = launch.arguments.indexOf("--name");
        journal_.push_back("server.launch " +
                           (name >= 0 ? launch.arguments.value(name + 1) : QString()));
        return std::nullopt;
    }
    void terminate() override {
        journal_.push_back("server.terminate");
        // The exit is reported from the event loop, after terminate() has returned, as with a real
        // process. The test must therefore let events run before it expects the exit.
        QTimer::singleShot(0, this, [this] { emit exited(ChildExit{true, 15}); });
    }
    qint64 processId() const override { return 4242; }

  private:
    Journal& journal_;
};

// A plain flag, not a count: one end() releases the activity however many times begin() was
// called.
class FakePowerActivity final : public PowerActivity {
  public:
    void begin(const QString&) override { held_ = true; }
    void end() override { held_ = false; }
    bool held() const override { return held_; }

  private:
    bool held_ = false;
};

class FakeUpdater final : public Updater {
  public:
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    bool canCheckForUpdates() const override { return true; }
    bool sessionInProgress() const override { return false; }
    void checkForUpdates() override {}
    bool automatic = true;
};

class FakeRelaunchAlert final : public RelaunchAlert {
  public:
    // Answers at once with the same choice, so no dialog holds up a test.
    Choice ask(const QString&, const QString&) override { return Choice::whenEveryoneLeaves; }
};

// A status document as the media server writes it.
struct StatusDocument {
    std::uint64_t uptime = 10;
    QStringList addresses{"192.168.1.20:7700"};
    std::optional<QString> relay;
    int crew = 0;
    int feeds = 0;
    std::vector<std::pair<std::uint64_t, QString>> requests;
    // When false, the "requests" key is left out altogether, which differs from an empty list of
    // requests.
    bool withRequestList = true;

    QByteArray json() const {
        QJsonArray stations;
        auto station = [&](int id, bool feed) {
            return QJsonObject{{"id", id},
                               {"name", QStringLiteral("Station %1").arg(id)},
                               {"role", feed ? "Program" : "Camera"},
                               {"feed", feed},
                               {"audio_connected", true},
                               {"talking", QJsonArray()},
                               {"listening", QJsonArray()},
                               {"connected_secs", 5}};
        };
        // Crew ids count from 1 and feed ids from 100, so two crew and one feed give 1, 2 and 100.
        // The ids stay distinct for up to 99 crew.
        for (int i = 0; i < crew; ++i) stations.append(station(i + 1, false));
        for (int i = 0; i < feeds; ++i) stations.append(station(100 + i, true));
        QJsonObject doc{{"name", "Main"},
                        {"version", "1.0"},
                        {"uptime_secs", static_cast<qint64>(uptime)},
                        {"addresses", QJsonArray::fromStringList(addresses)},
                        {"parties", QJsonArray()},
                        {"stations", stations},
                        {"calls_ringing", 0},
                        {"tally_connected", false},
                        {"tally", QJsonArray()}};
        // Without a relay the key is absent, not null or an empty text.
        if (relay) doc["relay"] = *relay;
        if (withRequestList) {
            QJsonArray list;
            // Whether a guest is verified follows from the id: request 7 is not verified, request
            // 8 is. A test picks the case by choosing an even or odd id.
            for (const auto& [id, name] : requests)
                list.append(QJsonObject{{"id", static_cast<qint64>(id)},
                                        {"name", name},
                                        {"verified", id % 2 == 0},
                                        {"asked_secs", 3}});
            doc["requests"] = list;
        }
        return QJsonDocument(doc).toJson(QJsonDocument::Compact);
    }
};

}  // namespace talvane::testing

#pragma once

// A model over fakes of every desktop seam it uses and of every seam its services take: a real
// supervisor whose server process and HTTP answers are fakes, and the real feeds, director
// station and organisation link of `ModelServices`.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <algorithm>

#include "model/talvane_model.hpp"
#include "model/model_fakes.hpp"
#include "platform/fake_child_process.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/fake_login_item.hpp"
#include "platform/fake_notification_center.hpp"
#include "platform/fake_power_activity.hpp"
#include "platform/fake_updater.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/qt_wait.hpp"
#include "server/status_fixtures.hpp"

namespace talvane::testing {

// The fake server process, with the services' entries written into the journal before its own.
class NotingProcess final : public ChildProcess {
  public:
    NotingProcess(Journal* journal, ModelServices& services, qint64 pid)
        : inner(journal), services_(services), pid_(pid) {
        inner.endsWhenTerminated = true;
        connect(&inner, &ChildProcess::output, this, &ChildProcess::output);
        connect(&inner, &ChildProcess::exited, this, &ChildProcess::exited);
    }
    std::optional<QString> start(const ChildLaunch& launch) override {
        services_.flush();
        return inner.start(launch);
    }
    void terminate() override {
        services_.flush();
        inner.terminate();
    }
    qint64 processId() const override { return pid_; }

    FakeChildProcess inner;

  private:
    ModelServices& services_;
    qint64 pid_;
};

// The local server's one client, as in the application, split for the tests: the link's pushes
// go to the link's own fake, where its journal entries and answers come from; the status poll,
// the commands and the show go to the scripted server.
class LocalServerRoute final : public HttpClient {
  public:
    LocalServerRoute(HttpClient& server, HttpClient& link) : server_(server), link_(link) {}
    void send(const HttpRequest& request, QObject* owner, Completion done) override {
        const QString path = request.url.path();
        HttpClient& to = path == QLatin1String("/auth") || path == QLatin1String("/relay") ? link_ : server_;
        to.send(request, owner, std::move(done));
    }

  private:
    HttpClient& server_;
    HttpClient& link_;
};

class ModelFixture : public ::testing::Test {
  protected:
    ModelFixture() {
        // The supervisor checks that its program is there; the fake process stands in for it.
        QFile program(dir.filePath("intercom-server"));
        program.open(QIODevice::WriteOnly);
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
        http.responder = [this](const HttpRequest& request) {
            if (request.url.path() == "/status") {
                if (!serverAnswers)
                    return HttpResponse::failed(HttpFailure::CannotConnect, "Connection refused");
                return HttpResponse::answer(200, status.json());
            }
            services.note("http " + request.method + " " + request.url.path());
            return HttpResponse::answer(200);
        };
    }

    void create() {
        TalvaneModel::Parts parts;
        parts.server = [this] {
            services.note("make server");
            ServerController::Options options;
            options.executable = dir.filePath("intercom-server");
            options.dataFolder = dir.path();
            options.timings.pollInterval = std::chrono::milliseconds(20);
            options.timings.restartDelay = std::chrono::milliseconds(30);
            options.timings.renameDelay = std::chrono::milliseconds(30);
            options.processes = [this] {
                auto process = std::make_unique<NotingProcess>(&journal, services, 4242 + launches++);
                processes.push_back(process.get());
                return process;
            };
            options.power = &power;
            options.killStale = [](const QString&, const std::vector<qint64>&) {};
            options.portCheck = [this](qint64 pid, quint16 port) {
                ++serverPortChecks;
                if (onServerPortCheck) onServerPortCheck();
                return !serverPortCheckFails && holdsPort(pid, port);
            };
            auto server = std::make_unique<ServerController>(LocalServer(guard), options);
            guard.setServerProcess([launched = server.get()] { return launched->processId(); });
            return server;
        };
        parts.feeds = [this] {
            services.note("make feeds");
            return services.makeFeeds();
        };
        parts.show = [this] {
            services.note("make show");
            if (!showFiles) return std::make_unique<ShowConfigStore>(dir.path());
            return std::make_unique<ShowConfigStore>(
                dir.path(), [] { return QDateTime::currentSecsSinceEpoch(); }, *showFiles);
        };
        parts.director = [this] {
            services.note("make director");
            return services.makeDirector();
        };
        parts.quorvel = [this] {
            services.note("make quorvel");
            return services.makeQuorvel();
        };
        parts.updates = [this] {
            services.note("make updates");
            return std::make_unique<Updates>(updater, alert, AppVersion{});
        };
        model = std::make_unique<TalvaneModel>(std::move(parts),
                                               TalvaneModel::Environment{
                                                   defaults,
                                                   notifications,
                                                   loginItem,
                                                   microphone,
                                                   [this] {
                                                       ++computerNameAsked;
                                                       return computerName;
                                                   },
                                                   [this] { services.note("activate"); },
                                                   [this] { services.note("terminate"); },
                                                   heartbeatInterval,
                                               });
    }

    // Applies the show with `roles` in place of its roles and waits until that has settled.
    void applyRoles(const QStringList& roles) {
        ShowConfig show = model->show().config();
        show.roles.clear();
        for (const QString& name : roles) {
            ShowConfig::Role role;
            role.name = name;
            show.roles.push_back(role);
        }
        bool applied = false;
        model->applyShow(show, [&] { applied = true; });
        ASSERT_TRUE(waitUntil([&] { return applied; }));
    }

    bool waitForRunning() {
        return waitUntil([&] { return model->server().state().isRunning(); });
    }
    // The journal with the services' latest entries.
    const Journal& recorded() {
        services.flush();
        return journal;
    }
    bool journalHas(const QString& entry) {
        const Journal& all = recorded();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    int journalCount(const QString& entry) {
        const Journal& all = recorded();
        return static_cast<int>(std::count(all.begin(), all.end(), entry));
    }
    // The journal from `mark` on.
    Journal since(std::size_t mark) {
        const Journal& all = recorded();
        return Journal(all.begin() + static_cast<long>(mark), all.end());
    }

    Journal journal;
    QTemporaryDir dir;
    FakeHttpClient http;
    bool serverAnswers = true;
    StatusDocument status;
    UserDefaults defaults;
    FakeNotificationCenter center{&journal};
    SignalNotifications notifications{center};
    FakeLoginItem loginItem;
    FakeMicrophoneAccess microphone{&journal};
    FakePowerActivity power;
    FakeUpdater updater;
    FakeRelaunchAlert alert;
    std::optional<QString> computerName = QStringLiteral("Front Office");
    // How the show store reads and moves its files, where a test needs what root can't make.
    std::optional<ShowConfigStore::FileAccess> showFiles;
    int computerNameAsked = 0;
    std::chrono::milliseconds heartbeatInterval{60000};
    ModelServices services{journal, defaults, dir.path()};
    LocalServerRoute localRoute{http, services.cloudHttp};
    // As in the application, every request to the local port goes out only while the launched
    // server holds it; `portHolder` is the process that holds it, any launch when unset.
    std::optional<qint64> portHolder;
    bool holdsPort(qint64 pid, quint16) const { return !portHolder || *portHolder == pid; }
    // When the supervisor asks whether its server holds the port: how often, what runs before the
    // answer, and whether it fails even where requests went through (the server died since).
    int serverPortChecks = 0;
    std::function<void()> onServerPortCheck;
    bool serverPortCheckFails = false;
    LocalServerGuard guard{localRoute, LocalServer::defaultPort,
                           [this](qint64 pid, quint16 port) { return holdsPort(pid, port); }};
    // Every server process launched, oldest first; each has a process id of its own.
    std::vector<QPointer<NotingProcess>> processes;
    qint64 launches = 0;
    std::unique_ptr<TalvaneModel> model;
};

}  // namespace talvane::testing

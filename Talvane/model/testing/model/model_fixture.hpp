#pragma once

// A model with fakes for every service it owns and every desktop seam it uses, and a real
// supervisor whose server process and HTTP answers are fakes too.

#include <gtest/gtest.h>

#include <QFile>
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
#include "platform/qt_wait.hpp"
#include "server/status_fixtures.hpp"

namespace talvane::testing {

inline const QString kLocal = QStringLiteral("127.0.0.1:7700");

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
            journal.push_back("http " + request.method + " " + request.url.path());
            return HttpResponse::answer(200);
        };
    }

    void create() {
        TalvaneModel::Parts parts;
        parts.server = [this] {
            journal.push_back("make server");
            ServerController::Options options;
            options.executable = dir.filePath("intercom-server");
            options.dataFolder = dir.path();
            options.timings.pollInterval = std::chrono::milliseconds(20);
            options.timings.restartDelay = std::chrono::milliseconds(30);
            options.timings.renameDelay = std::chrono::milliseconds(30);
            options.processes = [this] {
                auto process = std::make_unique<FakeChildProcess>(&journal);
                process->endsWhenTerminated = true;
                return process;
            };
            options.power = &power;
            options.killStale = [](const QString&, const std::vector<qint64>&) {};
            return std::make_unique<ServerController>(LocalServer(http), options);
        };
        parts.feeds = [this] {
            journal.push_back("make feeds");
            auto store = std::make_unique<FakeFeedStore>(journal);
            feeds = store.get();
            return store;
        };
        parts.show = [this] {
            journal.push_back("make show");
            return std::make_unique<ShowConfigStore>(dir.path());
        };
        parts.director = [this] {
            journal.push_back("make director");
            auto station = std::make_unique<FakeDirectorStation>(journal);
            director = station.get();
            return station;
        };
        parts.quorvel = [this] {
            journal.push_back("make quorvel");
            auto link = std::make_unique<FakeCloudLink>(journal);
            cloud = link.get();
            return link;
        };
        parts.updates = [this] {
            journal.push_back("make updates");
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
                                                   [this] { journal.push_back("activate"); },
                                                   [this] { journal.push_back("terminate"); },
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
    bool journalHas(const QString& entry) const {
        return std::find(journal.begin(), journal.end(), entry) != journal.end();
    }
    int journalCount(const QString& entry) const {
        return static_cast<int>(std::count(journal.begin(), journal.end(), entry));
    }
    // The journal from `mark` on.
    Journal since(std::size_t mark) const {
        return Journal(journal.begin() + static_cast<long>(mark), journal.end());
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
    int computerNameAsked = 0;
    std::chrono::milliseconds heartbeatInterval{60000};

    FakeFeedStore* feeds = nullptr;
    FakeDirectorStation* director = nullptr;
    FakeCloudLink* cloud = nullptr;
    std::unique_ptr<TalvaneModel> model;
};

}  // namespace talvane::testing

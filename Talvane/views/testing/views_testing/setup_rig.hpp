#pragma once

// The show-setup views' world for fixtures and tests: a real show store in a temporary folder, a
// real organisation link that makes no requests, a status document set by hand, and a host whose
// apply records each setup and then does what the model does (the store's apply).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "cloud/quorvel_link.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/user_defaults.hpp"
#include "server/talvane_status.hpp"
#include "show/show_config_store.hpp"
#include "views_testing/fake_talvane_host.hpp"

namespace talvane::testing {

inline std::vector<quorvel::Team> teamsFromJson(const QJsonArray& array) {
    std::vector<quorvel::Team> teams;
    for (const QJsonValue& value : array) {
        const QJsonObject o = value.toObject();
        quorvel::Team team{o.value("id").toString(), o.value("name").toString(), std::nullopt, {}};
        if (o.contains("parentId")) team.parentId = o.value("parentId").toString();
        for (const QJsonValue& p : o.value("positions").toArray())
            team.positions.push_back(
                {p.toObject().value("id").toString(), p.toObject().value("name").toString()});
        teams.push_back(std::move(team));
    }
    return teams;
}

struct SetupRig {
    SetupRig()
        : show(folder.path()),
          quorvel(defaults, http, folder.path(),
                  QuorvelConfig{QUrl(QStringLiteral("http://127.0.0.1:9/prod")),
                                QStringLiteral("app"), QStringLiteral("client")}),
          host() {
        host.showStore = &show;
        host.quorvelLink = &quorvel;
        host.localServer.emplace(http);
        // The media server answers every apply unless a test says otherwise.
        http.responder = [](const HttpRequest&) {
            HttpResponse response;
            response.status = 200;
            return response;
        };
    }

    void link(const std::vector<quorvel::Team>& teams,
              const QString& organisation = QStringLiteral("Grace")) {
        quorvel.setLink(
            QuorvelLink::Link{QStringLiteral("srv-1"), organisation, QStringLiteral("pk")});
        quorvel.setTeams(teams);
    }

    // Fixture keys: "show" (the setup's JSON), "linked", "teams", "status" (the server's status
    // JSON), "lastError", "loadMessage" (which loading also leaves in "lastError").
    void apply(const QJsonObject& fixture) {
        if (fixture.contains("show"))
            if (const auto config = ShowConfig::fromJson(fixture.value("show").toObject()))
                show.setConfig(*config);
        if (fixture.value("linked").toBool()) link(teamsFromJson(fixture.value("teams").toArray()));
        if (fixture.contains("status")) {
            const auto decoded = decodeTalvaneStatus(
                QJsonDocument(fixture.value("status").toObject()).toJson(QJsonDocument::Compact));
            if (const auto* status = std::get_if<TalvaneStatus>(&decoded)) host.setStatus(*status);
        }
        if (fixture.contains("loadMessage")) {
            show.setLoadMessage(fixture.value("loadMessage").toString());
            show.setLastError(fixture.value("loadMessage").toString());
        }
        if (fixture.contains("lastError")) show.setLastError(fixture.value("lastError").toString());
    }

    QTemporaryDir folder;
    UserDefaults defaults;
    FakeHttpClient http;
    ShowConfigStore show;
    QuorvelLink quorvel;
    FakeTalvaneHost host;
};

}  // namespace talvane::testing

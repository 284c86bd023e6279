#pragma once

// The one fake of the windows' host: values set by hand, operations recorded as text, and the
// real services a rig hands it. What the model derives (the status line, the roles, who may be
// moved) comes from the model's own functions over those values.

#include <QStringList>
#include <vector>

#include "director/director_station.hpp"
#include "model/model_values.hpp"
#include "server/local_server.hpp"
#include "shared/talvane_host.hpp"
#include "show/show_config_store.hpp"

namespace talvane::testing {

class FakeTalvaneHost final : public TalvaneHost {
  public:
    QString name = QStringLiteral("Main Campus");
    bool mic = true;
    bool login = false;
    std::optional<QString> loginError;
    std::optional<QString> settingsError;
    ServerController::State state = ServerController::State::running();
    std::optional<TalvaneStatus> doc;
    QStringList log;
    QList<ShowConfig::Role> roles;
    std::vector<AudioInput> inputs;
    std::optional<QString> section;
    // Every operation, in order, as text ("approve 7 Camera").
    QStringList calls;
    // Every setup applied, in order; each then goes to the show store as the model sends it.
    std::vector<ShowConfig> applied;
    int appliesSettled = 0;
    // Where applied setups go; a rig that applies sets it.
    std::optional<LocalServer> localServer;

    // The services shown directly; a rig sets the ones its views use.
    FeedStore* feedStore = nullptr;
    DirectorStation* station = nullptr;
    QuorvelLink* quorvelLink = nullptr;
    ShowConfigStore* showStore = nullptr;
    AnnouncerVoice* announcerVoice = nullptr;
    Updates* appUpdates = nullptr;

    QString talvaneName() const override { return name; }
    bool micAllowed() const override { return mic; }
    bool launchAtLogin() const override { return login; }
    std::optional<QString> launchError() const override { return loginError; }
    QString statusText() const override { return talvane::statusText(state, name); }
    QStringList roleNames() const override { return talvane::roleNames(roles); }
    QString defaultRole() const override { return talvane::defaultRole(roles); }
    bool canMove(std::uint32_t id) const override { return talvane::canMove(doc, id); }
    bool canLetIn(const QString& role) const override { return talvane::canLetIn(role, roleNames()); }
    std::optional<QString> mainSection() const override { return section; }
    std::optional<QString> settingsProblem() const override { return settingsError; }
    ServerController::State serverState() const override { return state; }
    std::optional<TalvaneStatus> status() const override { return doc; }
    QStringList serverLog() const override { return log; }
    FeedStore& feeds() override { return *feedStore; }
    DirectorStation& director() override { return *station; }
    QuorvelLink& quorvel() override { return *quorvelLink; }
    ShowConfigStore& show() override { return *showStore; }
    AnnouncerVoice& voice() override { return *announcerVoice; }
    Updates& updates() override { return *appUpdates; }
    std::vector<AudioInput> audioInputs() override {
        calls << QStringLiteral("inputs");
        return inputs;
    }
    void rename(const QString& n) override { calls << QStringLiteral("rename ") + n; }
    void setLaunchAtLogin(bool on) override { calls << QStringLiteral("login %1").arg(on); }
    void link(const QString& code) override { calls << QStringLiteral("link ") + code; }
    void unlink() override { calls << QStringLiteral("unlink"); }
    void refreshTeams() override { calls << QStringLiteral("refreshTeams"); }
    void setGuestsAllowed(bool allowed) override { calls << QStringLiteral("guests %1").arg(allowed); }
    void setRemoteAccess(bool on) override { calls << QStringLiteral("remote %1").arg(on); }
    void quit() override { calls << QStringLiteral("quit"); }
    void approveRequest(std::uint64_t request, const QString& role) override {
        calls << QStringLiteral("approve %1 ").arg(request) + role;
    }
    void declineRequest(std::uint64_t request) override { calls << QStringLiteral("decline %1").arg(request); }
    void moveStation(std::uint32_t id, const QString& role) override {
        calls << QStringLiteral("move %1 ").arg(id) + role;
    }
    void removeStation(std::uint32_t id) override { calls << QStringLiteral("remove %1").arg(id); }
    void applyShow(const ShowConfig& config) override {
        applied.push_back(config);
        showStore->apply(config, *localServer, [this] { ++appliesSettled; });
    }
    // As the application does: the station joins only a running server.
    void startDirector() override {
        if (state.isRunning()) station->start(QStringLiteral("127.0.0.1:7700"));
    }
    void stopDirector() override { station->stop(); }
    void setMainSection(const QString& raw) override {
        section = raw;
        emit mainSectionChanged();
    }
    void openWindow(const QString& id) override { calls << QStringLiteral("open ") + id; }
    void activate() override { calls << QStringLiteral("activate"); }

    void setStatus(std::optional<TalvaneStatus> next) {
        doc = std::move(next);
        emit statusChanged();
    }
    void setState(ServerController::State next) {
        state = next;
        emit serverStateChanged();
    }
    void setRunning(bool on) { setState(on ? ServerController::State::running() : ServerController::State::stopped()); }
    // Roles by name only: as in a show file, only one named "Director" manages.
    void setRoles(const QStringList& names) {
        roles = rolesNamed(names);
        emit showChanged();
    }
    static QList<ShowConfig::Role> rolesNamed(const QStringList& names) {
        QList<ShowConfig::Role> named;
        for (const QString& n : names) named.push_back(ShowConfig::Role{n, {}, std::nullopt, std::nullopt, {}, std::nullopt});
        return named;
    }
};

}  // namespace talvane::testing

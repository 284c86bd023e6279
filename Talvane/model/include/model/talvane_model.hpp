#pragma once

// The application's root model: owns every long-lived service (media-server supervisor, program
// feeds, show store, director station, organisation link, updates), keeps the installation's own
// settings (station name, login item, microphone permission) and wires the services together.
// Views read it and call its operations; everything runs on the main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "cloud/quorvel_link.hpp"
#include "director/director_station.hpp"
#include "feeds/feed_store.hpp"
#include "platform/login_item.hpp"
#include "platform/microphone_access.hpp"
#include "platform/signal_notifications.hpp"
#include "platform/updates.hpp"
#include "platform/user_defaults.hpp"
#include "server/server_controller.hpp"
#include "show/show_config.hpp"
#include "show/show_config_store.hpp"

namespace talvane {

class TalvaneModel : public QObject {
    Q_OBJECT
  public:
    // The services, each made by its own function; the model calls them in this order.
    struct Parts {
        std::function<std::unique_ptr<ServerController>()> server;
        std::function<std::unique_ptr<FeedStore>()> feeds;
        std::function<std::unique_ptr<ShowConfigStore>()> show;
        std::function<std::unique_ptr<DirectorStation>()> director;
        std::function<std::unique_ptr<QuorvelLink>()> quorvel;
        std::function<std::unique_ptr<Updates>()> updates;
    };

    // What the model uses of the desktop; each must outlive the model.
    struct Environment {
        UserDefaults& defaults;
        SignalNotifications& notifications;
        LoginItem& loginItem;
        MicrophoneAccess& microphone;
        // The computer's name, or nothing when it has none.
        std::function<std::optional<QString>()> computerName;
        // Brings the application's windows to the front.
        std::function<void()> activateApplication;
        // Ends the application (after `quit` has stopped the services).
        std::function<void()> terminate;
        std::chrono::milliseconds heartbeatInterval{60000};
    };

    // Creates the services and starts the media server, the heartbeat timer and the start-up tasks.
    TalvaneModel(Parts parts, Environment environment, QObject* parent = nullptr);
    ~TalvaneModel() override;

    ServerController& server() const { return *server_; }
    FeedStore& feeds() const { return *feeds_; }
    ShowConfigStore& show() const { return *show_; }
    DirectorStation& director() const { return *director_; }
    QuorvelLink& quorvel() const { return *quorvel_; }
    Updates& updates() const { return *updates_; }

    const QString& talvaneName() const { return talvaneName_; }
    // Also stores the name under "talvaneName", changed or not.
    void setTalvaneName(const QString& name);
    bool launchAtLogin() const { return launchAtLogin_; }
    bool micAllowed() const { return micAllowed_; }
    const std::optional<QString>& launchError() const { return launchError_; }
    const std::set<std::uint64_t>& notifiedRequests() const { return notifiedRequests_; }
    const QTimer* heartbeatTimer() const { return heartbeatTimer_; }

    // Registered by the tray once it is shown: opens the main window.
    const std::function<void()>& openTalvaneWindow() const { return openTalvaneWindow_; }
    void setOpenTalvaneWindow(std::function<void()> open);

    // The media server the supervisor launches, on this computer.
    const LocalServer& localServer() const { return server_->localServer(); }

    // Operations. Asynchronous ones run `done` once their network work has settled.
    void sync(std::function<void()> done = {});
    void notifyJoinRequests();
    void openCrew();
    // The main window's section as stored (one of its raw values, or any text a person left
    // there); nothing when none is stored. Every window that opens a section writes it here.
    std::optional<QString> mainSection() const;
    void setMainSection(const QString& raw);
    void rename(const QString& name);
    void applyShow(const ShowConfig& config, std::function<void()> done = {});
    void link(const QString& code, std::function<void()> done = {});
    void unlink(std::function<void()> done = {});
    void refreshTeams(std::function<void()> done = {});
    void setGuestsAllowed(bool allowed, std::function<void()> done = {});
    void setRemoteAccess(bool on, std::function<void()> done = {});
    void setLaunchAtLogin(bool on);
    // Moves a station to `role`, unless the show no longer has that role: a role it does not
    // know would let the person hear everything and talk everywhere.
    void moveStation(std::uint32_t stationId, const QString& role);
    // Lets a person in with `role`, under the same rule as a move (`canLetIn`).
    void approveRequest(std::uint64_t requestId, const QString& role);
    // The director window wants the director station: it starts once the local media server runs
    // and stays on while the server restarts or ends; it joins each launch once that answers.
    void startDirector();
    void stopDirector();

    QString statusText() const;
    QString defaultRole() const;
    QStringList roleNames() const;
    bool canMove(std::uint32_t stationId) const;
    // Whether a person may be let in with `role` now: a role the show still has.
    bool canLetIn(const QString& role) const;
    // How many of the crew are on from their own devices; they are dropped when this quits.
    int connectedCrew() const;

    // Stops the director station, the feeds and the media server, then ends the application.
    void quit();
    // What runs as the application ends: the feeds and the server (the director station only
    // through `quit`). Safe to run again.
    void terminationCleanup();

  signals:
    void talvaneNameChanged();
    void launchAtLoginChanged();
    void micAllowedChanged();
    void launchErrorChanged();
    void mainSectionChanged();

  private:
    void setLaunchAtLoginState(bool on);
    void setMicAllowed(bool allowed);
    void setLaunchError(const std::optional<QString>& error);
    void setNotifiedRequests(std::set<std::uint64_t> ids);
    void stopFeeds();
    // The server answers (again): the director station and the feeds start if they are not on
    // yet, and those that are join it.
    void resumeStations();
    // Lets the stations' held joins go once the launched server holds its port.
    void allowStationJoins();
    int crewCount() const;
    // Runs `work` on a later turn of the main loop, unless the model is gone by then.
    void later(std::function<void()> work);

    Environment env_;
    std::unique_ptr<ServerController> server_;
    std::unique_ptr<FeedStore> feeds_;
    std::unique_ptr<ShowConfigStore> show_;
    std::unique_ptr<DirectorStation> director_;
    std::unique_ptr<QuorvelLink> quorvel_;
    std::unique_ptr<Updates> updates_;

    QTimer* heartbeatTimer_ = nullptr;
    std::set<std::uint64_t> notifiedRequests_;
    std::function<void()> openTalvaneWindow_;
    QString talvaneName_;
    bool launchAtLogin_ = false;
    bool micAllowed_ = false;
    std::optional<QString> launchError_;
    bool directorWanted_ = false;
};

}  // namespace talvane

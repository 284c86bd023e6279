#pragma once

// What every window reads of the application and which operations it calls: the application
// model's own values and operations, the media server's state, status and log, and the services
// the views show directly. The application implements it over `TalvaneModel`; the gallery and
// tests implement it over fakes.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/audio_input.hpp"
#include "server/server_controller.hpp"
#include "server/talvane_status.hpp"
#include "show/show_config.hpp"

namespace talvane {

class AnnouncerVoice;
class DirectorStation;
class FeedStore;
class QuorvelLink;
class ShowConfigStore;
class Updates;

class TalvaneHost : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The model's values.
    virtual QString talvaneName() const = 0;
    virtual bool micAllowed() const = 0;
    virtual bool launchAtLogin() const = 0;
    virtual std::optional<QString> launchError() const = 0;
    virtual QString statusText() const = 0;
    virtual QStringList roleNames() const = 0;
    virtual QString defaultRole() const = 0;
    virtual bool canMove(std::uint32_t station) const = 0;
    // Whether a person may be let in with `role`: the show must still have it.
    virtual bool canLetIn(const QString& role) const = 0;
    // The main window's section as stored, raw; nothing when none is.
    virtual std::optional<QString> mainSection() const = 0;
    // Why the settings cannot be kept, if they cannot.
    virtual std::optional<QString> settingsProblem() const = 0;

    // The media server.
    virtual ServerController::State serverState() const = 0;
    virtual std::optional<TalvaneStatus> status() const = 0;
    virtual QStringList serverLog() const = 0;

    // The services shown directly.
    virtual FeedStore& feeds() = 0;
    virtual DirectorStation& director() = 0;
    virtual QuorvelLink& quorvel() = 0;
    // Observed through the store's own signals (configChanged, lastErrorChanged).
    virtual ShowConfigStore& show() = 0;
    virtual AnnouncerVoice& voice() = 0;
    virtual Updates& updates() = 0;
    // The computer's audio inputs, asked afresh on every call.
    virtual std::vector<AudioInput> audioInputs() = 0;

    // The model's operations; each returns at once, outcomes come back through the values.
    virtual void rename(const QString& name) = 0;
    virtual void setLaunchAtLogin(bool on) = 0;
    virtual void link(const QString& code) = 0;
    virtual void unlink() = 0;
    virtual void refreshTeams() = 0;
    virtual void setGuestsAllowed(bool allowed) = 0;
    virtual void setRemoteAccess(bool on) = 0;
    virtual void quit() = 0;
    virtual void approveRequest(std::uint64_t request, const QString& role) = 0;
    virtual void declineRequest(std::uint64_t request) = 0;
    virtual void moveStation(std::uint32_t station, const QString& role) = 0;
    virtual void removeStation(std::uint32_t station) = 0;
    // Makes the setup the show store's, saves it, sends it to the media server and then the
    // heartbeat.
    virtual void applyShow(const ShowConfig& config) = 0;
    // The director window's station: joins the local media server while it runs (nothing
    // otherwise), and leaves it.
    virtual void startDirector() = 0;
    virtual void stopDirector() = 0;
    virtual void setMainSection(const QString& raw) = 0;

    // The application's windows: opens a scene by id ("talvane", "director"), and brings the
    // application to the front.
    virtual void openWindow(const QString& id) = 0;
    virtual void activate() = 0;

  signals:
    void talvaneNameChanged();
    void micAllowedChanged();
    void launchAtLoginChanged();
    void launchErrorChanged();
    void serverStateChanged();
    void statusChanged();
    void logChanged();
    // The show setup changed: role names and the default role may differ.
    void showChanged();
    void mainSectionChanged();
    void settingsProblemChanged();
};

}  // namespace talvane

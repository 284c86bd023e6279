#pragma once

// The views' host over the application itself: the root model `TalvaneModel` with its media-server
// supervisor and show store, and the concrete services the model holds only through narrower
// interfaces (feeds, director station, organisation link, announcer voice). The application's
// composition root makes one and gives it to the main window and the menu-bar window.
// `TalvaneDirectorPanelHost` gives the director window the same model, with the real join requests.

#include <functional>

#include "director/director_panel.hpp"
#include "main/talvane_host.hpp"

namespace talvane {

class TalvaneModel;

class ModelTalvaneHost final : public TalvaneHost {
    Q_OBJECT
  public:
    struct Services {
        FeedStore& feeds;
        DirectorStation& director;
        QuorvelLink& quorvel;
        AnnouncerVoice& voice;
        UserDefaults& defaults;
        // Null means `AudioInput::all()`.
        std::function<std::vector<AudioInput>()> audioInputs;
        std::function<void(const QString& id)> openWindow;
        std::function<void()> activate;
    };

    ModelTalvaneHost(TalvaneModel& model, Services services, QObject* parent = nullptr);

    TalvaneModel& model() const { return model_; }

    QString talvaneName() const override;
    bool micAllowed() const override;
    bool launchAtLogin() const override;
    std::optional<QString> launchError() const override;
    QString statusText() const override;
    QStringList roleNames() const override;
    QString defaultRole() const override;
    bool canMove(std::uint32_t station) const override;
    ServerController::State serverState() const override;
    std::optional<TalvaneStatus> status() const override;
    QStringList serverLog() const override;
    FeedStore& feeds() override { return services_.feeds; }
    DirectorStation& director() override { return services_.director; }
    QuorvelLink& quorvel() override { return services_.quorvel; }
    AnnouncerVoice& voice() override { return services_.voice; }
    Updates& updates() override;
    UserDefaults& defaults() override { return services_.defaults; }
    std::vector<AudioInput> audioInputs() override;
    void rename(const QString& name) override;
    void setLaunchAtLogin(bool on) override;
    void link(const QString& code) override;
    void unlink() override;
    void refreshTeams() override;
    void setGuestsAllowed(bool allowed) override;
    void setRemoteAccess(bool on) override;
    void quit() override;
    void approveRequest(std::uint64_t request, const QString& role) override;
    void declineRequest(std::uint64_t request) override;
    void moveStation(std::uint32_t station, const QString& role) override;
    void removeStation(std::uint32_t station) override;
    void openWindow(const QString& id) override;
    void activate() override;

  private:
    TalvaneModel& model_;
    Services services_;
};

class TalvaneDirectorPanelHost final : public DirectorPanelHost {
    Q_OBJECT
  public:
    explicit TalvaneDirectorPanelHost(TalvaneHost& talvane, QObject* parent = nullptr);

    QString talvaneName() const override;
    bool serverRunning() const override;
    bool canMove(std::uint32_t station) const override;
    QStringList roleNames() const override;
    // Refused for a role the show no longer has.
    void moveStation(std::uint32_t station, const QString& role) override;
    void removeStation(std::uint32_t station) override;
    QWidget* makeJoinRequestsPanel() override;

  private:
    TalvaneHost& talvane_;
};

}  // namespace talvane

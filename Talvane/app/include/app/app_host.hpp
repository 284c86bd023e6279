#pragma once

// The windows' host over the application itself: the root model `TalvaneModel` with the services
// it owns, and what the composition root adds (the announcer voice, the settings store's problem,
// the window registry). The composition root makes one and gives it to every window.

#include <functional>

#include "shared/talvane_host.hpp"

namespace talvane {

class TalvaneModel;
class UserDefaults;

class AppHost final : public TalvaneHost {
    Q_OBJECT
  public:
    struct Services {
        AnnouncerVoice& voice;
        UserDefaults& defaults;
        // Null means `AudioInput::all()`.
        std::function<std::vector<AudioInput>()> audioInputs;
        std::function<void(const QString& id)> openWindow;
        std::function<void()> activate;
        // A quit the person starts; the application asks first while crew are on. Null: the
        // model quits at once.
        std::function<void()> quit;
    };

    AppHost(TalvaneModel& model, Services services, QObject* parent = nullptr);

    TalvaneModel& model() const { return model_; }

    QString talvaneName() const override;
    bool micAllowed() const override;
    bool launchAtLogin() const override;
    std::optional<QString> launchError() const override;
    QString statusText() const override;
    QStringList roleNames() const override;
    QString defaultRole() const override;
    bool canMove(std::uint32_t station) const override;
    bool canLetIn(const QString& role) const override;
    std::optional<QString> mainSection() const override;
    std::optional<QString> settingsProblem() const override;
    ServerController::State serverState() const override;
    std::optional<TalvaneStatus> status() const override;
    QStringList serverLog() const override;
    FeedStore& feeds() override;
    DirectorStation& director() override;
    QuorvelLink& quorvel() override;
    ShowConfigStore& show() override;
    AnnouncerVoice& voice() override { return services_.voice; }
    Updates& updates() override;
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
    void applyShow(const ShowConfig& config) override;
    void startDirector() override;
    void stopDirector() override;
    void setMainSection(const QString& raw) override;
    void openWindow(const QString& id) override;
    void activate() override;

  private:
    TalvaneModel& model_;
    Services services_;
};

}  // namespace talvane

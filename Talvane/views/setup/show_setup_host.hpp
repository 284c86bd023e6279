#pragma once

// What the show-setup views use of the application: the show store (its setup and last error),
// the organisation link (whether linked, its teams), the media server's last status document, and
// the model's apply. The views depend on this small host so that fixtures and tests can show them
// without the whole application; `ModelShowSetupHost` is the application's own.

#include <QObject>
#include <functional>
#include <optional>

#include "cloud/quorvel_link.hpp"
#include "server/server_controller.hpp"
#include "server/talvane_status.hpp"
#include "show/show_config.hpp"
#include "show/show_config_store.hpp"

namespace talvane {

class ShowSetupHost : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Observed through the store's own signals (configChanged, lastErrorChanged).
    virtual ShowConfigStore& show() const = 0;
    // Observed through linkChanged and teamsChanged.
    virtual QuorvelLink& quorvel() const = 0;
    virtual const std::optional<TalvaneStatus>& status() const = 0;
    // `TalvaneModel.applyShow`: makes the setup the store's, saves it, sends it to the media
    // server and then the heartbeat. Returns at once.
    virtual void applyShow(const ShowConfig& config) = 0;

  signals:
    void statusChanged();
};

// The application's host: the model's show store, its organisation link and media-server
// supervisor, and its apply (`TalvaneModel::applyShow`, handed in as a function so that the views
// need not know the model).
class ModelShowSetupHost final : public ShowSetupHost {
    Q_OBJECT
  public:
    using Apply = std::function<void(const ShowConfig&)>;

    ModelShowSetupHost(ShowConfigStore& show, QuorvelLink& quorvel, ServerController& server,
                       Apply apply, QObject* parent = nullptr);

    ShowConfigStore& show() const override { return show_; }
    QuorvelLink& quorvel() const override { return quorvel_; }
    const std::optional<TalvaneStatus>& status() const override;
    void applyShow(const ShowConfig& config) override;

  private:
    ShowConfigStore& show_;
    QuorvelLink& quorvel_;
    ServerController& server_;
    Apply apply_;
};

}  // namespace talvane

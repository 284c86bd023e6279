/*
 * Adapts the application's model to the interfaces the views use. ModelTalvaneHost passes reads
 * and commands to the model or its server controller and repeats their change signals as its own.
 * TalvaneDirectorPanelHost sits on top of any TalvaneHost and narrows it for the director panel,
 * so a model change reaches that panel through two rounds of forwarded signals. Neither keeps a
 * copy of the state, so a getter asks the layer below at each call.
 */
#include "main/model_host.hpp"

#include "model/talvane_model.hpp"
#include "main/join_requests.hpp"

namespace talvane {

// The model and the objects referred to in services are held by reference, so they must outlive
// this host.
ModelTalvaneHost::ModelTalvaneHost(TalvaneModel& model, Services services, QObject* parent)
    : TalvaneHost(parent), model_(model), services_(std::move(services)) {
    // These connect signal to signal: the host emits its own signal whenever the source does, with
    // no slot between them.
    connect(&model_, &TalvaneModel::talvaneNameChanged, this, &TalvaneHost::talvaneNameChanged);
    connect(&model_, &TalvaneModel::micAllowedChanged, this, &TalvaneHost::micAllowedChanged);
    connect(&model_, &TalvaneModel::launchAtLoginChanged, this, &TalvaneHost::launchAtLoginChanged);
    connect(&model_, &TalvaneModel::launchErrorChanged, this, &TalvaneHost::launchErrorChanged);
    connect(&model_.server(), &ServerController::stateChanged, this, &TalvaneHost::serverStateChanged);
    connect(&model_.server(), &ServerController::statusChanged, this, &TalvaneHost::statusChanged);
    connect(&model_.server(), &ServerController::logChanged, this, &TalvaneHost::logChanged);
    connect(&model_.show(), &ShowConfigStore::configChanged, this, &TalvaneHost::showChanged);
}

QString ModelTalvaneHost::talvaneName() const { return model_.talvaneName(); }
bool ModelTalvaneHost::micAllowed() const { return model_.micAllowed(); }
bool ModelTalvaneHost::launchAtLogin() const { return model_.launchAtLogin(); }
std::optional<QString> ModelTalvaneHost::launchError() const { return model_.launchError(); }
QString ModelTalvaneHost::statusText() const { return model_.statusText(); }
QStringList ModelTalvaneHost::roleNames() const { return model_.roleNames(); }
QString ModelTalvaneHost::defaultRole() const { return model_.defaultRole(); }
bool ModelTalvaneHost::canMove(std::uint32_t station) const { return model_.canMove(station); }
ServerController::State ModelTalvaneHost::serverState() const { return model_.server().state(); }
std::optional<TalvaneStatus> ModelTalvaneHost::status() const { return model_.server().status(); }
QStringList ModelTalvaneHost::serverLog() const { return model_.server().log(); }
Updates& ModelTalvaneHost::updates() { return model_.updates(); }

std::vector<AudioInput> ModelTalvaneHost::audioInputs() {
    // An empty function falls back to the real device list; supplying one replaces that list
    // entirely.
    return services_.audioInputs ? services_.audioInputs() : AudioInput::all();
}

void ModelTalvaneHost::rename(const QString& name) { model_.rename(name); }
void ModelTalvaneHost::setLaunchAtLogin(bool on) { model_.setLaunchAtLogin(on); }
void ModelTalvaneHost::link(const QString& code) { model_.link(code); }
void ModelTalvaneHost::unlink() { model_.unlink(); }
void ModelTalvaneHost::refreshTeams() { model_.refreshTeams(); }
void ModelTalvaneHost::setGuestsAllowed(bool allowed) { model_.setGuestsAllowed(allowed); }
void ModelTalvaneHost::setRemoteAccess(bool on) { model_.setRemoteAccess(on); }
void ModelTalvaneHost::quit() { model_.quit(); }

// Approving, declining and removing go straight to the server controller, whereas moving a station
// goes through the model.
void ModelTalvaneHost::approveRequest(std::uint64_t request, const QString& role) {
    model_.server().approveRequest(request, role);
}
void ModelTalvaneHost::declineRequest(std::uint64_t request) { model_.server().declineRequest(request); }
void ModelTalvaneHost::moveStation(std::uint32_t station, const QString& role) {
    model_.moveStation(station, role);
}
void ModelTalvaneHost::removeStation(std::uint32_t station) { model_.server().removeStation(station); }

void ModelTalvaneHost::openWindow(const QString& id) {
    // Calling an empty std::function would throw, so without a handler the request does nothing.
    if (services_.openWindow) services_.openWindow(id);
}

void ModelTalvaneHost::activate() {
    // Optional in the same way as openWindow.
    if (services_.activate) services_.activate();
}

TalvaneDirectorPanelHost::TalvaneDirectorPanelHost(TalvaneHost& talvane, QObject* parent)
    : talvane_(talvane) {
    // The base is built without a parent, so the ownership is set here.
    setParent(parent);
    connect(&talvane_, &TalvaneHost::talvaneNameChanged, this, &DirectorPanelHost::talvaneNameChanged);
    // Repeated for every server state change, even one that leaves serverRunning() as it was, so
    // listeners should read the value again.
    connect(&talvane_, &TalvaneHost::serverStateChanged, this, &DirectorPanelHost::serverRunningChanged);
    // A new server status and an edited show are both announced as a change of crew permissions,
    // so listeners have a single signal to follow for canMove and roleNames.
    connect(&talvane_, &TalvaneHost::statusChanged, this, &DirectorPanelHost::crewPermissionsChanged);
    connect(&talvane_, &TalvaneHost::showChanged, this, &DirectorPanelHost::crewPermissionsChanged);
}

QString TalvaneDirectorPanelHost::talvaneName() const { return talvane_.talvaneName(); }
// Reduces the detailed server state to a yes or no.
bool TalvaneDirectorPanelHost::serverRunning() const { return talvane_.serverState().isRunning(); }
bool TalvaneDirectorPanelHost::canMove(std::uint32_t station) const { return talvane_.canMove(station); }
QStringList TalvaneDirectorPanelHost::roleNames() const { return talvane_.roleNames(); }

void TalvaneDirectorPanelHost::moveStation(std::uint32_t station, const QString& role) {
    talvane_.moveStation(station, role);
}

void TalvaneDirectorPanelHost::removeStation(std::uint32_t station) { talvane_.removeStation(station); }

QWidget* TalvaneDirectorPanelHost::makeJoinRequestsPanel() {
    // Each call makes a new panel and names no parent, so the caller has to take ownership. The
    // panel is given the underlying TalvaneHost rather than this adapter, so that host must
    // outlive it.
    return new JoinRequestsPanel(talvane_, JoinRequestsPanel::Arrangement::column, 14);
}

}  // namespace talvane

/*
 * Presents the model, its server controller and a set of replaceable services as one TalvaneHost.
 * Reads and commands are passed straight on and nothing is cached, so a getter called from a
 * change signal's slot sees the current value. Changes come back the other way: the constructor
 * wires the signals of the model, server, show store and defaults to the host's own, and a view
 * needs to watch only the host. The model is held by reference and has to outlive this object.
 */
#include "app/app_host.hpp"

#include "director/director_station.hpp"
#include "model/talvane_model.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {

AppHost::AppHost(TalvaneModel& model, Services services, QObject* parent)
    : TalvaneHost(parent), model_(model), services_(std::move(services)) {
    // Signal to signal, with no slot between them. Qt drops these connections when either end is
    // destroyed, so no destructor has to undo them.
    connect(&model_, &TalvaneModel::talvaneNameChanged, this, &TalvaneHost::talvaneNameChanged);
    connect(&model_, &TalvaneModel::micAllowedChanged, this, &TalvaneHost::micAllowedChanged);
    connect(&model_, &TalvaneModel::launchAtLoginChanged, this, &TalvaneHost::launchAtLoginChanged);
    connect(&model_, &TalvaneModel::launchErrorChanged, this, &TalvaneHost::launchErrorChanged);
    connect(&model_, &TalvaneModel::mainSectionChanged, this, &TalvaneHost::mainSectionChanged);
    connect(&model_.server(), &ServerController::stateChanged, this, &TalvaneHost::serverStateChanged);
    connect(&model_.server(), &ServerController::statusChanged, this, &TalvaneHost::statusChanged);
    connect(&model_.server(), &ServerController::logChanged, this, &TalvaneHost::logChanged);
    connect(&model_.show(), &ShowConfigStore::configChanged, this, &TalvaneHost::showChanged);
    // Connected through services_, because the parameter was already moved from in the initializer
    // list.
    connect(&services_.defaults, &UserDefaults::problemChanged, this, &TalvaneHost::settingsProblemChanged);
}

QString AppHost::talvaneName() const { return model_.talvaneName(); }
bool AppHost::micAllowed() const { return model_.micAllowed(); }
bool AppHost::launchAtLogin() const { return model_.launchAtLogin(); }
std::optional<QString> AppHost::launchError() const { return model_.launchError(); }
// This text has no change signal of its own here; statusLabel refreshes it on the server's state
// and on the name.
QString AppHost::statusText() const { return model_.statusText(); }
QStringList AppHost::roleNames() const { return model_.roleNames(); }
QString AppHost::defaultRole() const { return model_.defaultRole(); }
bool AppHost::canMove(std::uint32_t station) const { return model_.canMove(station); }
bool AppHost::canLetIn(const QString& role) const { return model_.canLetIn(role); }
std::optional<QString> AppHost::mainSection() const { return model_.mainSection(); }
std::optional<QString> AppHost::settingsProblem() const { return services_.defaults.problem(); }
ServerController::State AppHost::serverState() const { return model_.server().state(); }
std::optional<TalvaneStatus> AppHost::status() const { return model_.server().status(); }
QStringList AppHost::serverLog() const { return model_.server().log(); }
// These accessors return references, not copies, so what a caller changes is changed for the model
// too.
FeedStore& AppHost::feeds() { return model_.feeds(); }
DirectorStation& AppHost::director() { return model_.director(); }
QuorvelLink& AppHost::quorvel() { return model_.quorvel(); }
ShowConfigStore& AppHost::show() { return model_.show(); }
Updates& AppHost::updates() { return model_.updates(); }

std::vector<AudioInput> AppHost::audioInputs() {
    // Asked afresh on each call, so a caller that keeps the list has to call again to see a device
    // plugged in later.
    return services_.audioInputs ? services_.audioInputs() : AudioInput::all();
}

void AppHost::rename(const QString& name) { model_.rename(name); }
void AppHost::setLaunchAtLogin(bool on) { model_.setLaunchAtLogin(on); }
void AppHost::link(const QString& code) { model_.link(code); }
void AppHost::unlink() { model_.unlink(); }
void AppHost::refreshTeams() { model_.refreshTeams(); }
void AppHost::setGuestsAllowed(bool allowed) { model_.setGuestsAllowed(allowed); }
void AppHost::setRemoteAccess(bool on) { model_.setRemoteAccess(on); }
void AppHost::quit() {
    // A supplied quit replaces the model's rather than running before it, so it must itself see to
    // whatever model_.quit() would have done.
    if (services_.quit)
        services_.quit();
    else
        model_.quit();
}

void AppHost::approveRequest(std::uint64_t request, const QString& role) {
    model_.approveRequest(request, role);
}
void AppHost::declineRequest(std::uint64_t request) { model_.server().declineRequest(request); }
void AppHost::moveStation(std::uint32_t station, const QString& role) { model_.moveStation(station, role); }
void AppHost::removeStation(std::uint32_t station) { model_.server().removeStation(station); }
void AppHost::applyShow(const ShowConfig& config) { model_.applyShow(config); }

void AppHost::startDirector() { model_.startDirector(); }
void AppHost::stopDirector() { model_.stopDirector(); }
void AppHost::setMainSection(const QString& raw) { model_.setMainSection(raw); }

void AppHost::openWindow(const QString& id) {
    // Without this service the request is dropped silently, and the caller is not told.
    if (services_.openWindow) services_.openWindow(id);
}

void AppHost::activate() {
    if (services_.activate) services_.activate();
}

}  // namespace talvane

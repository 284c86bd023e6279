#include "real_services.hpp"

#include "app/talvane_model.hpp"
#include "cloud/quorvel_link.hpp"
#include "director/director_station.hpp"
#include "director/feed_runner.hpp"
#include "director/feed_store.hpp"

namespace talvane {

DirectorStationService::DirectorStationService(std::unique_ptr<DirectorStation> station)
    : station_(std::move(station)) {
    // The menu-bar icon redraws when the waiting calls or pings change, not on every snapshot.
    connect(station_.get(), &DirectorStation::snapshotChanged, this, [this] {
        std::vector<intercom_engine::IncomingSignal> incoming;
        if (const auto& snapshot = station_->snapshot()) incoming = snapshot->incoming;
        if (incoming == lastIncoming_) return;
        lastIncoming_ = std::move(incoming);
        emit incomingChanged();
    });
}

DirectorStationService::~DirectorStationService() = default;

void DirectorStationService::stop() { station_->stop(); }

std::vector<intercom_engine::IncomingSignal> DirectorStationService::incomingCalls() const {
    return station_->incomingCalls();
}

std::vector<intercom_engine::IncomingSignal> DirectorStationService::incomingPings() const {
    return station_->incomingPings();
}

class FeedStoreService::Runner final : public FeedRunnerApi {
  public:
    explicit Runner(FeedRunner& runner) : runner_(runner) {}
    void stop() override { runner_.stop(); }

  private:
    FeedRunner& runner_;
};

FeedStoreService::FeedStoreService(std::unique_ptr<FeedStore> store) : store_(std::move(store)) {}

FeedStoreService::~FeedStoreService() = default;

std::vector<FeedRunnerApi*> FeedStoreService::runners() const {
    const std::vector<FeedRunner*> current = store_->runners();
    // Forget the wrappers of removed runners before their addresses can be reused.
    for (auto it = runners_.begin(); it != runners_.end();)
        it = std::find(current.begin(), current.end(), it->first) == current.end() ? runners_.erase(it) : ++it;
    std::vector<FeedRunnerApi*> out;
    for (FeedRunner* runner : current) {
        auto& wrapper = runners_[runner];
        if (!wrapper) wrapper = std::make_unique<Runner>(*runner);
        out.push_back(wrapper.get());
    }
    return out;
}

std::optional<QString> FeedStoreService::server() const { return store_->server(); }
void FeedStoreService::detach() { store_->clearServer(); }
void FeedStoreService::setServer(const QString& address) { store_->setServer(address); }

CloudLinkService::CloudLinkService(std::unique_ptr<QuorvelLink> link) : link_(std::move(link)) {}
CloudLinkService::~CloudLinkService() = default;

void CloudLinkService::heartbeat(const QString& stationName, const QStringList& serverAddresses, int crewCount,
                                 const ShowConfig& show, const QString& localServer, const QString& relayState,
                                 Done done) {
    link_->heartbeat(stationName, serverAddresses, crewCount, show, localServer, relayState, std::move(done));
}

void CloudLinkService::refreshState(const QString& localServer, Done done) {
    link_->refreshState(localServer, std::move(done));
}

void CloudLinkService::link(const QString& code, const QString& stationName, const QString& localServer,
                            Done done) {
    link_->link(code, stationName, localServer, std::move(done));
}

void CloudLinkService::pushAuth(const QString& localServer, Done done) {
    link_->pushAuth(localServer, std::move(done));
}

void CloudLinkService::pushRelay(std::nullopt_t, const QString& localServer, Done done) {
    link_->pushRelay(std::nullopt, localServer, std::move(done));
}

void CloudLinkService::clearLink() { link_->setLink(std::nullopt); }
void CloudLinkService::clearTeams() { link_->setTeams({}); }
void CloudLinkService::setGuestsAllowed(bool allowed) { link_->setGuestsAllowed(allowed); }
void CloudLinkService::setRemoteAccess(bool on) { link_->setRemoteAccess(on); }

ModelDirectorHost::ModelDirectorHost(TalvaneModel& model, JoinRequestsFactory joinRequests)
    : model_(model), joinRequests_(std::move(joinRequests)), running_(model.server().state().isRunning()) {
    connect(&model_, &TalvaneModel::talvaneNameChanged, this, &DirectorPanelHost::talvaneNameChanged);
    connect(&model_.server(), &ServerController::stateChanged, this, [this] {
        const bool running = model_.server().state().isRunning();
        if (running == running_) return;
        running_ = running;
        emit serverRunningChanged();
    });
    connect(&model_.server(), &ServerController::statusChanged, this, &DirectorPanelHost::crewPermissionsChanged);
    connect(&model_.show(), &ShowConfigStore::configChanged, this, &DirectorPanelHost::crewPermissionsChanged);
}

QString ModelDirectorHost::talvaneName() const { return model_.talvaneName(); }
bool ModelDirectorHost::serverRunning() const { return model_.server().state().isRunning(); }
bool ModelDirectorHost::canMove(std::uint32_t station) const { return model_.canMove(station); }
QStringList ModelDirectorHost::roleNames() const { return model_.roleNames(); }

void ModelDirectorHost::moveStation(std::uint32_t station, const QString& role) {
    model_.server().moveStation(station, role);
}

void ModelDirectorHost::removeStation(std::uint32_t station) { model_.server().removeStation(station); }

QWidget* ModelDirectorHost::makeJoinRequestsPanel() {
    if (joinRequests_) return joinRequests_();
    auto* none = new QWidget;
    none->hide();
    return none;
}

}  // namespace talvane

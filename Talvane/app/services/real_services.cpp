/*
 * Each service hands its calls to the one object it owns, and two of them add state of their own.
 * The director service compares the incoming signals of successive snapshots and announces only
 * real changes. The feed service keeps one wrapper per live runner, brought up to date whenever
 * the list of runners is asked for. The link service passes each completion callback on by move
 * and turns its clear calls into empty values.
 */
#include "real_services.hpp"

#include "cloud/quorvel_link.hpp"
#include "director/director_station.hpp"
#include "feeds/feed_runner.hpp"
#include "feeds/feed_store.hpp"

namespace talvane {

// Takes ownership of the station first, then subscribes to it; the connection uses this object as
// its context, so the handler runs in this object's thread.
DirectorStationService::DirectorStationService(std::unique_ptr<DirectorStation> station)
    : station_(std::move(station)) {
    // The menu-bar icon redraws when the waiting calls or pings change, not on every snapshot.
    connect(station_.get(), &DirectorStation::snapshotChanged, this, [this] {
        std::vector<intercom_engine::IncomingSignal> incoming;
        // Without a snapshot the list stays empty, so losing the snapshot while a call waits
        // counts as a change, while a first snapshot with nothing incoming does not.
        if (const auto& snapshot = station_->snapshot()) incoming = snapshot->incoming;
        if (incoming == lastIncoming_) return;
        // Stored before the signal goes out, so a listener that causes another snapshot is
        // compared with the new list and not announced twice. For example, snapshots holding A, A,
        // then nothing emit twice: at the first A and at the empty one.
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

// Holds a plain reference, so it must not be used once the store has removed its runner.
class FeedStoreService::Runner final : public FeedRunnerApi {
  public:
    explicit Runner(FeedRunner& runner) : runner_(runner) {}
    void stop() override { runner_.stop(); }

  private:
    FeedRunner& runner_;
};

FeedStoreService::FeedStoreService(std::unique_ptr<FeedStore> store) : store_(std::move(store)) {}

FeedStoreService::~FeedStoreService() = default;

// Returns borrowed pointers in the store's order. With wrappers for A and B and a store now
// holding B and C, A's wrapper is dropped, B keeps the same pointer and C gets a new one.
std::vector<FeedRunnerApi*> FeedStoreService::runners() const {
    const std::vector<FeedRunner*> current = store_->runners();
    // Forget the wrappers of removed runners before their addresses can be reused.
    for (auto it = runners_.begin(); it != runners_.end();)
        it = std::find(current.begin(), current.end(), it->first) == current.end() ? runners_.erase(it) : ++it;
    std::vector<FeedRunnerApi*> out;
    for (FeedRunner* runner : current) {
        // Indexing inserts a null entry for a runner not seen before, which the next line fills.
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

// The first argument can only mean no grant, so the link always receives an empty optional.
void CloudLinkService::pushRelay(std::nullopt_t, const QString& localServer, Done done) {
    link_->pushRelay(std::nullopt, localServer, std::move(done));
}

void CloudLinkService::clearLink() { link_->setLink(std::nullopt); }
void CloudLinkService::clearTeams() { link_->setTeams({}); }
void CloudLinkService::setGuestsAllowed(bool allowed) { link_->setGuestsAllowed(allowed); }
void CloudLinkService::setRemoteAccess(bool on) { link_->setRemoteAccess(on); }

}  // namespace talvane

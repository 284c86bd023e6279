/*
 * Three adapters each own one concrete object through a unique pointer and expose it twice: as
 * overrides of a small interface, and as a reference from an accessor. Both routes reach the same
 * object, so a change made through one shows through the other. A reference from an accessor is
 * borrowed and lasts no longer than its service.
 */
#pragma once

// The real director station, program feeds and organisation link as the application model holds
// them, and the director window's view of the model. The model knows these services only through
// its small interfaces; the windows get the concrete objects from here.

#include <map>
#include <memory>

#include "model/cloud_link_api.hpp"
#include "model/director_station_api.hpp"
#include "model/feed_store_api.hpp"

namespace talvane {

// Declared only, which keeps their headers out of this one. The services' destructors are
// therefore defined in the source file, where the types are complete, as a unique pointer needs to
// delete its object.
class DirectorStation;
class FeedRunner;
class FeedStore;
class QuorvelLink;

class DirectorStationService final : public DirectorStationApi {
    Q_OBJECT
  public:
    explicit DirectorStationService(std::unique_ptr<DirectorStation> station);
    ~DirectorStationService() override;
    DirectorStation& station() const { return *station_; }

    void stop() override;
    std::vector<intercom_engine::IncomingSignal> incomingCalls() const override;
    std::vector<intercom_engine::IncomingSignal> incomingPings() const override;

  private:
    std::unique_ptr<DirectorStation> station_;
    // The incoming signals last announced; empty at the start, so the first announcement needs at
    // least one signal.
    std::vector<intercom_engine::IncomingSignal> lastIncoming_;
};

class FeedStoreService final : public FeedStoreApi {
  public:
    explicit FeedStoreService(std::unique_ptr<FeedStore> store);
    ~FeedStoreService() override;
    FeedStore& store() const { return *store_; }

    // Pointers stay owned by this service, and a later call frees those whose runners have left
    // the store, so ask again instead of keeping them.
    std::vector<FeedRunnerApi*> runners() const override;
    std::optional<QString> server() const override;
    void detach() override;
    void setServer(const QString& address) override;

  private:
    class Runner;
    std::unique_ptr<FeedStore> store_;
    // Keyed by the runner's address and mutable because the const lookup adds and drops wrappers.
    // Declared after the store, so the wrappers are destroyed before the runners they refer to.
    mutable std::map<FeedRunner*, std::unique_ptr<Runner>> runners_;
};

class CloudLinkService final : public CloudLinkApi {
  public:
    explicit CloudLinkService(std::unique_ptr<QuorvelLink> link);
    ~CloudLinkService() override;
    QuorvelLink& link() const { return *link_; }

    void heartbeat(const QString& stationName, const QStringList& serverAddresses, int crewCount,
                   const ShowConfig& show, const LocalServer& localServer, const QString& relayState,
                   Done done) override;
    void refreshState(const LocalServer& localServer, Done done) override;
    void link(const QString& code, const QString& stationName, const LocalServer& localServer, Done done) override;
    void pushAuth(const LocalServer& localServer, Done done) override;
    void pushRelay(std::nullopt_t noGrant, const LocalServer& localServer, Done done) override;
    void clearLink() override;
    void clearTeams() override;
    void setGuestsAllowed(bool allowed) override;
    void setRemoteAccess(bool on) override;

  private:
    std::unique_ptr<QuorvelLink> link_;
};

}  // namespace talvane

#pragma once

// Stand-ins for the director station, the program feeds and the organisation link until their
// real classes join the application: a station that never rings, a store without feeds, and a
// link that is never linked. Each answers at once and does nothing else.

#include "app/cloud_link_api.hpp"
#include "app/director_station_api.hpp"
#include "app/feed_store_api.hpp"

namespace talvane {

class IdleDirectorStation final : public DirectorStationApi {
    Q_OBJECT
  public:
    using DirectorStationApi::DirectorStationApi;
    void stop() override {}
    std::vector<intercom_engine::IncomingSignal> incomingCalls() const override { return {}; }
    std::vector<intercom_engine::IncomingSignal> incomingPings() const override { return {}; }
};

class EmptyFeedStore final : public FeedStoreApi {
  public:
    std::vector<FeedRunnerApi*> runners() const override { return {}; }
    std::optional<QString> server() const override { return server_; }
    void detach() override { server_.reset(); }
    void setServer(const QString& address) override { server_ = address; }

  private:
    std::optional<QString> server_;
};

class UnlinkedCloudLink final : public CloudLinkApi {
  public:
    void heartbeat(const QString&, const QStringList&, int, const ShowConfig&, const QString&,
                   const QString&, Done done) override;
    void refreshState(const QString&, Done done) override;
    void link(const QString&, const QString&, const QString&, Done done) override;
    void pushAuth(const QString&, Done done) override;
    void pushRelay(std::nullopt_t, const QString&, Done done) override;
    void clearLink() override {}
    void clearTeams() override {}
    void setGuestsAllowed(bool) override {}
    void setRemoteAccess(bool) override {}
};

}  // namespace talvane

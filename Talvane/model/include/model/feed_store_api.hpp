#pragma once

// What the application model uses of the program feeds: point them at the local media server,
// detach them and stop them. The feed store and its runners are built elsewhere and implement this.

#include <QString>
#include <optional>
#include <vector>

namespace talvane {

class FeedRunnerApi {
  public:
    virtual ~FeedRunnerApi() = default;

    // Stops capture and the feed's station; safe on a stopped runner.
    virtual void stop() = 0;
};

class FeedStoreApi {
  public:
    virtual ~FeedStoreApi() = default;

    // The runners in display order; the store keeps them.
    virtual std::vector<FeedRunnerApi*> runners() const = 0;

    // The server address the feeds use; nothing while detached.
    virtual std::optional<QString> server() const = 0;
    // `server` becomes absent: no runner is restarted against a server from now on.
    virtual void detach() = 0;

    // Stores the address, then for each runner in order: stops it, gives it the address and,
    // when its feed is enabled, starts it (the feed joins the server as a station).
    virtual void setServer(const QString& address) = 0;
};

}  // namespace talvane

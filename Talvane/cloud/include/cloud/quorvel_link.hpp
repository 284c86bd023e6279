#pragma once

// The station's link to an organisation of the organisation service: the link itself, the
// organisation's teams and positions, the guest and remote-access switches, the last error and
// heartbeat, and the relay grant last handed to the media server.
//
// Everything runs on the main thread. The flows (link, refreshState, heartbeat, pushAuth,
// pushRelay) return at once and continue when their requests answer; `done` runs, always later
// from the event loop, when a flow has finished. Flows may interleave at their waits, so each step reads the fields it needs when it
// runs. A destroyed link ends its flows silently: no continuation runs after the destructor.

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/quorvel_call.hpp"
#include "cloud/quorvel_config.hpp"
#include "cloud/quorvel_records.hpp"
#include "platform/http_client.hpp"
#include "platform/user_defaults.hpp"
#include "server/local_server.hpp"

namespace talvane {

struct ShowConfig;

struct QuorvelLinkTimings {
    // Whole time a cloud call may take, answer included.
    std::chrono::milliseconds callDeadline{20000};
    // Timeout of a push to the local media server.
    std::chrono::milliseconds pushTimeout{3000};
    // Largest cloud answer accepted; a bigger one is a transport failure.
    qsizetype maxAnswerBytes = 4 * 1024 * 1024;
};

// What the station tells the service about itself, and its clock.
struct QuorvelLinkEnvironment {
    QString osVersion;   // "osVersion" of the registration
    QString appVersion;  // "version" of the heartbeat; empty when unknown
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    static QuorvelLinkEnvironment current();
};

// What the running media server has taken of the relay: a grant, or none at all.
struct ServerRelay {
    std::optional<quorvel::RelayGrant> grant;
    bool operator==(const ServerRelay&) const = default;
};

class QuorvelLink : public QObject {
    Q_OBJECT
  public:
    using Link = quorvel::Link;
    using Team = quorvel::Team;
    using Position = quorvel::Position;
    using RelayGrant = quorvel::RelayGrant;
    using Registered = quorvel::Registered;
    using TalvaneState = quorvel::TalvaneState;
    using Beat = quorvel::Beat;

    using Done = std::function<void()>;

    using Timings = QuorvelLinkTimings;
    using Environment = QuorvelLinkEnvironment;

    // `filesFolder` is the folder of the show file, where "auth.json" and "relay.json" live.
    // Reads the settings at once; makes no request.
    QuorvelLink(UserDefaults& defaults, HttpClient& http, const QString& filesFolder,
                QuorvelConfig config = QuorvelConfig::shared(),
                Environment environment = Environment::current(), Timings timings = {},
                QObject* parent = nullptr);
    ~QuorvelLink() override;

    // Observable state.
    const std::optional<Link>& link() const { return link_; }
    const std::vector<Team>& teams() const { return teams_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    const std::optional<QDateTime>& lastHeartbeat() const { return lastHeartbeat_; }
    bool guestsAllowed() const { return guestsAllowed_; }
    bool remoteAccess() const { return remoteAccess_; }
    // Absent until the server has taken a relay push since this link was made.
    const std::optional<ServerRelay>& serverRelay() const { return serverRelay_; }
    const QString& installationId() const { return installationId_; }

    // Stored on every assignment ("quorvelLink" written, or removed for none).
    void setLink(std::optional<Link> link);
    void setTeams(std::vector<Team> teams);
    // Stored on every assignment under "guestsAllowed" / "remoteAccess".
    void setGuestsAllowed(bool allowed);
    void setRemoteAccess(bool on);

    // "auth.json" and "relay.json" in the files folder.
    const QString& authPath() const { return authPath_; }
    const QString& relayPath() const { return relayPath_; }

    // The positions of the teams with `teamId` as id or as parent (every team for none), in the
    // order of `teams`, each paired with its team.
    std::vector<std::pair<Team, Position>> positions(const std::optional<QString>& teamId) const;

    // Registers with a device code (only its numeric characters are sent); on success stores the
    // link, pushes the auth settings to `server` and refreshes the state.
    void link(const QString& code, const QString& name, const LocalServer& server, Done done = {});
    // While linked: fetches the teams and the current public key.
    void refreshState(const LocalServer& server, Done done = {});
    // While linked: reports the station (and `server`'s port) and applies the answer's public
    // key and relay grant.
    void heartbeat(const QString& name, const QStringList& addresses, int crewCount,
                   const ShowConfig& show, const LocalServer& server, const QString& relayState,
                   Done done = {});
    // The same with the show setup already in its JSON form.
    void heartbeat(const QString& name, const QStringList& addresses, int crewCount,
                   const QJsonObject& showJson, const LocalServer& server,
                   const QString& relayState, Done done = {});

    // Hand the media server its settings: the file it reads at start and a PUT to the running
    // server. Outcomes are ignored.
    void pushAuth(const LocalServer& server, Done done = {});
    void pushRelay(const std::optional<RelayGrant>& grant, const LocalServer& server,
                   Done done = {});

    // Whether the service's answer says the link is gone. A failure on this computer (a build
    // without the service's keys, no network) never does: the service still holds the link.
    static bool isUnlinkError(const QuorvelError& error);
    // The stored installation id, or a new lower-case UUID that is stored.
    static QString makeInstallationId(UserDefaults& defaults);

    // One cloud call; `done` gets the decoded "result" or the failure. Changes no state.
    template <typename T>
    void call(const QString& function, const QJsonObject& parameters,
              std::function<void(const std::variant<T, QuorvelFailure>&)> done) {
        callForResult(function, parameters,
                      [done = std::move(done)](const std::variant<QJsonValue, QuorvelFailure>& r) {
                          if (const auto* failure = std::get_if<QuorvelFailure>(&r)) {
                              done(*failure);
                              return;
                          }
                          const auto decoded = quorvel::decode(std::get<QJsonValue>(r), static_cast<T*>(nullptr));
                          if (decoded.ok())
                              done(decoded.value());
                          else
                              done(QuorvelFailure{QuorvelDecodingError{decoded.error()}});
                      });
    }

  signals:
    void linkChanged();
    void teamsChanged();
    void busyChanged();
    void lastErrorChanged();
    void lastHeartbeatChanged();
    void guestsAllowedChanged();
    void remoteAccessChanged();

  private:
    void callForResult(const QString& function, const QJsonObject& parameters,
                       std::function<void(const std::variant<QJsonValue, QuorvelFailure>&)> done);
    void saveLink();
    void finishLater(Done done);
    void setBusy(bool busy);
    void setLastError(std::optional<QString> error);
    void setLastHeartbeat(QDateTime when);
    // After a state or heartbeat answer: take the service's key and hand it on when it changed.
    void adoptPublicKey(const QString& publicKey, const LocalServer& server, Done then);

    UserDefaults& defaults_;
    HttpClient& http_;
    QuorvelConfig config_;
    Environment environment_;
    Timings timings_;
    QString authPath_;
    QString relayPath_;

    std::optional<Link> link_;
    std::vector<Team> teams_;
    bool busy_ = false;
    std::optional<QString> lastError_;
    std::optional<QDateTime> lastHeartbeat_;
    bool guestsAllowed_ = true;
    bool remoteAccess_ = false;
    std::optional<ServerRelay> serverRelay_;
    QString installationId_;
};

}  // namespace talvane

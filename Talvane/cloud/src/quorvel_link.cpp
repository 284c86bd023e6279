/*
 * Keeps the station's link to an organisation and carries what the service answers on to the local
 * media server. Each flow makes a cloud call, applies the answer through the setters, then pushes
 * auth or relay settings as a file and a PUT. link() runs registration, pushAuth and refreshState
 * in turn; refreshState and heartbeat both settle the public key through adoptPublicKey, and
 * heartbeat then goes on to pushRelay. The flows share link_, which must be set or cleared before
 * pushAuth runs, because pushAuth reads it to choose between sending settings and sending null.
 */
#include "cloud/quorvel_link.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include "platform/stored_file.hpp"
#include "show/show_config.hpp"

namespace talvane {

// Only function names and outcomes are logged: request bodies, the client key and relay tokens
// are credentials and never reach the log.
Q_LOGGING_CATEGORY(lcCloud, "talvane.cloud")

namespace {

// Names under which the settings persist between runs. Renaming one orphans the stored value: the
// station would take a new installation id, lose its link or fall back to a default switch.
const QString kInstallationIdKey = QStringLiteral("quorvelInstallationId");
const QString kLinkKey = QStringLiteral("quorvelLink");
const QString kGuestsAllowedKey = QStringLiteral("guestsAllowed");
const QString kRemoteAccessKey = QStringLiteral("remoteAccess");

// "192.168.1.20:7700" → "192.168.1.20"; a text without a usable piece goes out as it is.
QString addressWithoutPort(const QString& address) {
    // An empty text, or one made only of colons, leaves no pieces, and front() needs at least one.
    const QStringList pieces = address.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? address : pieces.front();
}

// Lets a code be typed with separators: "12-34 56" is sent as "123456". A code without numeric
// characters becomes an empty text, which is still sent for the service to judge.
QString numericCharacters(const QString& code) {
    QString digits;
    for (const QChar c : code)
        if (c.isNumber()) digits += c;
    return digits;
}

// Callers may leave out `done`, and calling an empty std::function would throw.
void finish(const QuorvelLink::Done& done) {
    if (done) done();
}

}  // namespace

QuorvelLinkEnvironment QuorvelLinkEnvironment::current() {
    QuorvelLinkEnvironment environment;
    environment.osVersion = QSysInfo::prettyProductName();
    environment.appVersion = QCoreApplication::applicationVersion();
    return environment;
}

QuorvelLink::QuorvelLink(UserDefaults& defaults, HttpClient& http, const QString& filesFolder,
                         QuorvelConfig config, Environment environment, Timings timings,
                         QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      http_(http),
      config_(std::move(config)),
      environment_(std::move(environment)),
      timings_(timings),
      authPath_(QDir(filesFolder).filePath(QStringLiteral("auth.json"))),
      relayPath_(QDir(filesFolder).filePath(QStringLiteral("relay.json"))) {
    // Only a stored Boolean counts; anything else gives the default.
    guestsAllowed_ = defaults_.boolValue(kGuestsAllowedKey, true);
    remoteAccess_ = defaults_.boolValue(kRemoteAccessKey, false);
    installationId_ = makeInstallationId(defaults_);

    // Assigned like any other link, so a stored one is written back and one that no longer
    // decodes is removed.
    if (const auto stored = defaults_.jsonValue(kLinkKey)) {
        // Text that isn't a JSON object becomes a null value, which decodeLink refuses, so broken
        // JSON and a link lacking a member both end as no link.
        const QJsonDocument document = QJsonDocument::fromJson(stored->toString().toUtf8());
        const auto decoded = quorvel::decodeLink(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
        setLink(decoded.ok() ? std::optional<Link>(decoded.value()) : std::nullopt);
    }
}

QuorvelLink::~QuorvelLink() = default;

QString QuorvelLink::makeInstallationId(UserDefaults& defaults) {
    // The id goes out with every cloud call, so a stored one is reused and a new one is stored
    // before it is returned.
    if (auto stored = defaults.stringValue(kInstallationIdKey)) return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.setValue(kInstallationIdKey, id);
    return id;
}

// Recognises the two cases by the service's wording, case-sensitively: a service error containing
// "removed" counts, while the same sentence made on this computer doesn't, as fromService is false
// there.
bool QuorvelLink::isUnlinkError(const QuorvelError& error) {
    return error.fromService && (error.message.contains(QLatin1String("removed")) ||
                                 error.message.contains(QLatin1String("isn't set up")));
}

// ---- fields

void QuorvelLink::setLink(std::optional<Link> link) {
    // Compared before the move, which replaces the old value.
    const bool changed = link != link_;
    link_ = std::move(link);
    // Saved even when nothing changed: at construction link_ is already empty, and this is what
    // removes a stored link that didn't decode. Saving before the signal lets its receivers find
    // the settings up to date.
    saveLink();
    if (changed) emit linkChanged();
}

void QuorvelLink::saveLink() {
    if (link_)
        // The compact JSON text of the link, as the settings store keeps text rather than bytes.
        defaults_.setValue(kLinkKey, QString::fromUtf8(QJsonDocument(quorvel::toJson(*link_)).toJson(QJsonDocument::Compact)));
    else
        defaults_.remove(kLinkKey);
}

// Teams are held in memory only, so the list is empty after a start until one is set, normally by
// refreshState. An equal list in the same order raises no signal.
void QuorvelLink::setTeams(std::vector<Team> teams) {
    if (teams == teams_) return;
    teams_ = std::move(teams);
    emit teamsChanged();
}

// Stores and signals only. The media server learns the new value with the next pushAuth, so a
// caller that wants it applied at once must run that too.
void QuorvelLink::setGuestsAllowed(bool allowed) {
    const bool changed = allowed != guestsAllowed_;
    guestsAllowed_ = allowed;
    defaults_.setValue(kGuestsAllowedKey, allowed);
    if (changed) emit guestsAllowedChanged();
}

// Makes no push itself. A heartbeat reads the switch twice: when it reports to the service, and
// again when it decides whether to pass on the relay grant.
void QuorvelLink::setRemoteAccess(bool on) {
    const bool changed = on != remoteAccess_;
    remoteAccess_ = on;
    defaults_.setValue(kRemoteAccessKey, on);
    if (changed) emit remoteAccessChanged();
}

// Only link() changes this; refreshes and heartbeats started on their own leave it alone.
void QuorvelLink::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
}

void QuorvelLink::setLastError(std::optional<QString> error) {
    if (error == lastError_) return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

void QuorvelLink::setLastHeartbeat(QDateTime when) {
    if (lastHeartbeat_ && *lastHeartbeat_ == when) return;
    lastHeartbeat_ = std::move(when);
    emit lastHeartbeatChanged();
}

std::vector<std::pair<QuorvelLink::Team, QuorvelLink::Position>> QuorvelLink::positions(
    const std::optional<QString>& teamId) const {
    std::vector<std::pair<Team, Position>> pairs;
    for (const Team& team : teams_) {
        // Goes one level down only. With team B under A and C under B, asking for A gives the
        // positions of A and B but not C. A team without a parent can't match by parent, since
        // teamId holds a value here.
        if (teamId && team.id != *teamId && team.parentId != teamId) continue;
        for (const Position& position : team.positions) pairs.emplace_back(team, position);
    }
    return pairs;
}

// The link is the timer's context object, so a continuation still waiting when the link is
// destroyed is dropped.
void QuorvelLink::finishLater(Done done) {
    // Callers are always answered from the event loop, never inside their own call.
    if (done) QTimer::singleShot(0, this, std::move(done));
}

// ---- the cloud call

void QuorvelLink::callForResult(const QString& function, const QJsonObject& parameters,
                                std::function<void(const std::variant<QJsonValue, QuorvelFailure>&)> done) {
    auto request = makeFunctionRequest(config_, installationId_, function, parameters, timings_.callDeadline);
    if (auto* error = std::get_if<QuorvelError>(&request)) {
        // Still answered later, like every other outcome, so callers see one order of events.
        QTimer::singleShot(0, this, [done = std::move(done), failure = QuorvelFailure{*error}] { done(failure); });
        return;
    }

    HttpRequest& sent = std::get<HttpRequest>(request);
    // The client bounds the whole exchange by the timeout and abandons an oversized answer.
    sent.maxBodyBytes = timings_.maxAnswerBytes;
    http_.send(sent, this,
               [function, maxBytes = timings_.maxAnswerBytes, done = std::move(done)](const HttpResponse& response) {
                   // The size limit is applied here as well, so an oversized body that does arrive
                   // is still refused.
                   const auto outcome = readFunctionAnswer(response, maxBytes);
                   if (std::holds_alternative<QuorvelFailure>(outcome))
                       qCInfo(lcCloud) << "cloud function" << function << "failed";
                   done(outcome);
               });
}

// ---- linking, state refresh and heartbeat

void QuorvelLink::link(const QString& code, const QString& name, const LocalServer& server,
                       Done done) {
    // Stays set through the registration, the push and the refresh; each way out below must clear
    // it before running `done`.
    setBusy(true);
    const QJsonObject parameters{{QStringLiteral("activationCode"), numericCharacters(code)},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("model"), QStringLiteral("Mac")},
                                 {QStringLiteral("osVersion"), environment_.osVersion}};
    call<Registered>(QStringLiteral("talvaneRegister"), parameters,
                     [this, server, done](const std::variant<Registered, QuorvelFailure>& outcome) {
                         // A failed registration records its sentence and leaves any link already
                         // held as it was.
                         if (const auto* failure = std::get_if<QuorvelFailure>(&outcome)) {
                             setLastError(userFacingText(*failure));
                             setBusy(false);
                             finish(done);
                             return;
                         }
                         const Registered& registered = std::get<Registered>(outcome);
                         // The link is in place before the two steps below, since pushAuth sends
                         // it and refreshState does nothing without one.
                         setLink(Link{registered.server.id,
                                      registered.organization ? registered.organization->name : QString(),
                                      registered.publicKey});
                         setLastError(std::nullopt);
                         // `server` is captured by value because the caller's reference may be
                         // gone by the time the answer comes. The refresh calls back on failure
                         // too, so busy is cleared either way, but it may have set a new error or
                         // dropped the link again.
                         pushAuth(server, [this, server, done] {
                             refreshState(server, [this, done] {
                                 setBusy(false);
                                 finish(done);
                             });
                         });
                     });
}

// Three cases: the same key runs `then` at once without a push; a new key, say "K2" over "K1", is
// stored and pushed first; with no link left, the push sends null, so a late answer can't bring
// the link back.
void QuorvelLink::adoptPublicKey(const QString& publicKey, const LocalServer& server, Done then) {
    // Read now, not before the request: the link may have gone while the answer was on its way.
    if (link_ && link_->publicKey == publicKey) {
        // Running `then` directly is fine here, as this is already inside an answer and not inside
        // the caller's own call.
        finish(then);
        return;
    }
    if (link_) {
        // Changes a copy, so setLink can still compare it with the old link, store it and signal
        // the change.
        Link updated = *link_;
        updated.publicKey = publicKey;
        setLink(updated);
    }
    pushAuth(server, std::move(then));
}

void QuorvelLink::refreshState(const LocalServer& server, Done done) {
    if (!link_) {
        finishLater(std::move(done));
        return;
    }
    call<TalvaneState>(QStringLiteral("talvaneState"), QJsonObject{},
                       [this, server, done](const std::variant<TalvaneState, QuorvelFailure>& outcome) {
                           if (const auto* failure = std::get_if<QuorvelFailure>(&outcome)) {
                               const auto* error = std::get_if<QuorvelError>(failure);
                               // Only the service's word that the link is gone clears it. The link
                               // is cleared before the push, so pushAuth removes the auth file and
                               // sends null.
                               if (error && isUnlinkError(*error)) {
                                   setLink(std::nullopt);
                                   setLastError(error->message);
                                   pushAuth(server, done);
                                   return;
                               }
                               // Other failures, such as no network, keep the link and teams for a
                               // later try.
                               setLastError(userFacingText(*failure));
                               finish(done);
                               return;
                           }
                           const TalvaneState& state = std::get<TalvaneState>(outcome);
                           setTeams(state.teams);
                           setLastError(std::nullopt);
                           // Comes last because it takes over `done`, running it at once or after
                           // a push.
                           adoptPublicKey(state.publicKey, server, done);
                       });
}

void QuorvelLink::heartbeat(const QString& name, const QStringList& addresses, int crewCount,
                            const QJsonObject& showJson, const LocalServer& server,
                            const QString& relayState, Done done) {
    if (!link_) {
        finishLater(std::move(done));
        return;
    }
    QJsonArray sentAddresses;
    // The port is sent once as its own member, so the addresses go without it.
    for (const QString& address : addresses) sentAddresses.append(addressWithoutPort(address));
    const QJsonObject parameters{
        {QStringLiteral("name"), name},
        {QStringLiteral("addresses"), sentAddresses},
        {QStringLiteral("port"), server.port()},
        {QStringLiteral("version"), environment_.appVersion},
        {QStringLiteral("stations"), crewCount},
        {QStringLiteral("config"), showJson},
        {QStringLiteral("remote"),
         QJsonObject{{QStringLiteral("on"), remoteAccess_}, {QStringLiteral("state"), relayState}}},
    };
    call<Beat>(QStringLiteral("talvaneHeartbeat"), parameters,
               [this, server, done](const std::variant<Beat, QuorvelFailure>& outcome) {
                   if (const auto* failure = std::get_if<QuorvelFailure>(&outcome)) {
                       const auto* error = std::get_if<QuorvelError>(failure);
                       if (error && isUnlinkError(*error)) {
                           setLink(std::nullopt);
                           setLastError(error->message);
                           // An ended link takes both settings from the server, one after the
                           // other: auth first, then the relay, with `done` after the second.
                           pushAuth(server, [this, server, done] { pushRelay(std::nullopt, server, done); });
                           return;
                       }
                       setLastError(userFacingText(*failure));
                       finish(done);
                       return;
                   }
                   const Beat beat = std::get<Beat>(outcome);
                   // Marks the service's answer, so it is set even if the pushes that follow fail.
                   setLastHeartbeat(environment_.now());
                   // The grant is captured by value because a push may come between, and the
                   // answer doesn't outlive this callback.
                   adoptPublicKey(beat.publicKey, server, [this, server, done, relay = beat.relay] {
                       // Remote access is read once the key is settled: it may have been switched
                       // off meanwhile.
                       pushRelay(remoteAccess_ ? relay : std::nullopt, server, done);
                   });
               });
}

void QuorvelLink::heartbeat(const QString& name, const QStringList& addresses, int crewCount,
                            const ShowConfig& show, const LocalServer& server,
                            const QString& relayState, Done done) {
    // The service receives the setup with the show file's own keys.
    heartbeat(name, addresses, crewCount, show.toJson(), server, relayState, std::move(done));
}

// ---- pushes to the media server

void QuorvelLink::pushAuth(const LocalServer& server, Done done) {
    // The JSON text null tells the server there is no link; it is replaced below when there is
    // one.
    QByteArray body = "null";
    if (link_) {
        const QJsonObject auth{{QStringLiteral("server_id"), link_->serverId},
                               {QStringLiteral("public_key"), link_->publicKey},
                               {QStringLiteral("guests"), guestsAllowed_}};
        // QJsonObject keeps its keys sorted, so the file lists them in that order.
        // Credentials: readable by their owner only, and the old file stays whole when the disk
        // refuses the new one.
        if (const auto error = replaceFileAtomically(authPath_, QJsonDocument(auth).toJson(QJsonDocument::Indented)))
            qCInfo(lcCloud) << "couldn't write the auth file:" << *error;
        body = QJsonDocument(auth).toJson(QJsonDocument::Compact);
    } else {
        QFile::remove(authPath_);
    }
    // The file is settled before the PUT, so a server that isn't running now finds the right state
    // at its next start. `done` runs whatever the response says.
    server.put(LocalServer::Resource::Auth, body, this, timings_.pushTimeout,
               [done](const HttpResponse&) { finish(done); });
}

void QuorvelLink::pushRelay(const std::optional<RelayGrant>& grant, const LocalServer& server,
                            Done done) {
    // Heartbeats come here with every answer, so a grant the server has already taken is not sent
    // again. An absent serverRelay_ differs from one holding no grant: the first push goes out
    // even for none, and a second none is then skipped.
    if (serverRelay_ && serverRelay_->grant == grant) {
        finishLater(std::move(done));
        return;
    }
    QByteArray body = "null";
    if (grant) {
        body = QJsonDocument(quorvel::toJson(*grant)).toJson(QJsonDocument::Compact);
        if (const auto error = replaceFileAtomically(relayPath_, body))
            qCInfo(lcCloud) << "couldn't write the relay file:" << *error;
    } else {
        QFile::remove(relayPath_);
    }
    // A failed push leaves serverRelay_ as it was, so a grant the server hasn't taken is sent
    // again by the next heartbeat that carries it. The grant is captured by value to record
    // exactly what was sent.
    server.put(LocalServer::Resource::Relay, body, this, timings_.pushTimeout,
               [this, grant, done](const HttpResponse& response) {
                   // Any answer, whatever its status, means the server has seen the grant.
                   if (!response.failure) serverRelay_ = ServerRelay{grant};
                   finish(done);
               });
}

}  // namespace talvane

#include "model/talvane_model.hpp"

#include <utility>

#include "model/model_values.hpp"
#include "model/station_name.hpp"

namespace talvane {

namespace {
// Which section the main window shows; written by every window that opens one.
const QString mainSectionKey = QStringLiteral("talvaneSection");
}  // namespace

TalvaneModel::TalvaneModel(Parts parts, Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    server_ = parts.server();
    feeds_ = parts.feeds();
    show_ = parts.show();
    director_ = parts.director();
    quorvel_ = parts.quorvel();
    updates_ = parts.updates();

    launchAtLogin_ = env_.loginItem.isEnabled();
    micAllowed_ = env_.microphone.isAuthorized();
    // Only the stored text counts as stored, even when empty; the computer is asked otherwise.
    const std::optional<QString> stored = env_.defaults.stringValue(QStringLiteral("talvaneName"));
    talvaneName_ = initialStationName(stored, stored ? std::nullopt : env_.computerName());

    const QPointer<TalvaneModel> self(this);
    updates_->crewOn = [self] { return self ? self->crewCount() : 0; };

    server_->onRunning = [self] {
        if (!self) return;
        self->resumeStations();
        // The server started with the show file; when that could not be saved it runs another
        // show than the one shown here.
        if (!self->show_->showFileCurrent()) self->show_->apply(self->show_->config(), self->localServer());
        self->later([self] { self->sync(); });
    };
    server_->onRelayChange = [self] {
        if (self) self->later([self] { self->sync(); });
    };
    server_->onStatus = [self] {
        if (self) self->notifyJoinRequests();
    };
    // The director station and the feeds stay on while the server is gone (a new name, a crash):
    // their keys, mix and messages are there when it is back. Once it is gone its port is anyone's,
    // so their engines hold every join after a lost connection, and only this word, given once
    // the launched server holds its port, lets one go.
    server_->onAnswer = [self] {
        if (self) self->allowStationJoins();
    };
    env_.notifications.onRequest = [self](std::uint64_t) {
        if (self) self->openCrew();
    };
    env_.notifications.center().requestAuthorization();

    // The stored section changes from any window, and from the settings file itself.
    connect(&env_.defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == mainSectionKey) emit mainSectionChanged();
    });

    server_->start(talvaneName_);

    heartbeatTimer_ = new QTimer(this);
    heartbeatTimer_->setInterval(env_.heartbeatInterval);
    connect(heartbeatTimer_, &QTimer::timeout, this, [self] {
        if (self) self->later([self] { self->sync(); });
    });
    heartbeatTimer_->start();

    later([self] { self->refreshTeams(); });
    later([self] {
        self->env_.microphone.requestAccess(self, [self](bool granted) {
            if (!self) return;
            self->setMicAllowed(granted);
            if (self->micAllowed_ && self->server_->state().isRunning()) {
                self->feeds_->setServer(self->localServer().address());
                self->allowStationJoins();
            }
        });
    });
}

TalvaneModel::~TalvaneModel() = default;

void TalvaneModel::later(std::function<void()> work) {
    QTimer::singleShot(0, this, std::move(work));
}

void TalvaneModel::setTalvaneName(const QString& name) {
    env_.defaults.setValue(QStringLiteral("talvaneName"), name);
    if (name == talvaneName_) return;
    talvaneName_ = name;
    emit talvaneNameChanged();
}

void TalvaneModel::setOpenTalvaneWindow(std::function<void()> open) {
    openTalvaneWindow_ = std::move(open);
}

void TalvaneModel::setLaunchAtLoginState(bool on) {
    if (on == launchAtLogin_) return;
    launchAtLogin_ = on;
    emit launchAtLoginChanged();
}

void TalvaneModel::setMicAllowed(bool allowed) {
    if (allowed == micAllowed_) return;
    micAllowed_ = allowed;
    emit micAllowedChanged();
}

void TalvaneModel::setLaunchError(const std::optional<QString>& error) {
    if (error == launchError_) return;
    launchError_ = error;
    emit launchErrorChanged();
}

void TalvaneModel::setNotifiedRequests(std::set<std::uint64_t> ids) {
    notifiedRequests_ = std::move(ids);
}

int TalvaneModel::crewCount() const {
    const auto& status = server_->status();
    return status ? static_cast<int>(status->crew().size()) : 0;
}

void TalvaneModel::sync(std::function<void()> done) {
    // Everything is read now, before the heartbeat goes out.
    const auto& status = server_->status();
    const QStringList addresses = status ? status->addresses : QStringList();
    const QString relay = status && status->relay ? *status->relay : QStringLiteral("off");
    quorvel_->heartbeat(talvaneName_, addresses, crewCount(), show_->config(), localServer(), relay,
                        std::move(done));
}

void TalvaneModel::notifyJoinRequests() {
    JoinRequestNotices notices = joinRequestNotices(server_->status(), notifiedRequests_);
    for (const JoinRequestNotices::Post& post : notices.post)
        env_.notifications.postRequest(post.id, post.title, post.body);
    for (const std::uint64_t id : notices.remove)
        env_.notifications.center().removeDelivered({SignalNotifications::requestIdentifier(id)});
    setNotifiedRequests(std::move(notices.pending));
}

std::optional<QString> TalvaneModel::mainSection() const { return env_.defaults.stringValue(mainSectionKey); }

void TalvaneModel::setMainSection(const QString& raw) { env_.defaults.setValue(mainSectionKey, raw); }

void TalvaneModel::openCrew() {
    setMainSection(QStringLiteral("crew"));
    if (openTalvaneWindow_) openTalvaneWindow_();
    if (env_.activateApplication) env_.activateApplication();
}

void TalvaneModel::rename(const QString& name) {
    const QString trimmed = trimStationName(name);
    if (trimmed.isEmpty()) return;
    if (!isSoundStationName(trimmed)) return;
    if (trimmed == talvaneName_ && server_->state().isRunning()) return;
    setTalvaneName(trimmed);
    server_->restart(trimmed);
    const QPointer<TalvaneModel> self(this);
    later([self] { self->sync(); });
}

void TalvaneModel::applyShow(const ShowConfig& config, std::function<void()> done) {
    const QPointer<TalvaneModel> self(this);
    show_->apply(config, localServer(), [self, done = std::move(done)]() mutable {
        if (self) self->sync(std::move(done));
    });
}

void TalvaneModel::link(const QString& code, std::function<void()> done) {
    const QPointer<TalvaneModel> self(this);
    quorvel_->link(code, talvaneName_, localServer(), [self, done = std::move(done)]() mutable {
        if (self) self->sync(std::move(done));
    });
}

void TalvaneModel::unlink(std::function<void()> done) {
    quorvel_->setLink(std::nullopt);
    quorvel_->setTeams({});
    const QPointer<TalvaneModel> self(this);
    quorvel_->pushAuth(localServer(), [self, done = std::move(done)]() mutable {
        if (!self) return;
        self->quorvel_->pushRelay(std::nullopt, self->localServer(), std::move(done));
    });
}

void TalvaneModel::refreshTeams(std::function<void()> done) {
    quorvel_->refreshState(localServer(), std::move(done));
}

void TalvaneModel::setGuestsAllowed(bool allowed, std::function<void()> done) {
    quorvel_->setGuestsAllowed(allowed);
    quorvel_->pushAuth(localServer(), std::move(done));
}

void TalvaneModel::setRemoteAccess(bool on, std::function<void()> done) {
    quorvel_->setRemoteAccess(on);
    if (on) {
        sync(std::move(done));
        return;
    }
    const QPointer<TalvaneModel> self(this);
    quorvel_->pushRelay(std::nullopt, localServer(), [self, done = std::move(done)]() mutable {
        if (self) self->sync(std::move(done));
    });
}

void TalvaneModel::setLaunchAtLogin(bool on) {
    setLaunchError(env_.loginItem.setEnabled(on));
    setLaunchAtLoginState(env_.loginItem.isEnabled());
}

void TalvaneModel::moveStation(std::uint32_t stationId, const QString& role) {
    if (!canLetIn(role)) return;
    server_->moveStation(stationId, role);
}

void TalvaneModel::approveRequest(std::uint64_t requestId, const QString& role) {
    if (!canLetIn(role)) return;
    server_->approveRequest(requestId, role);
}

void TalvaneModel::startDirector() {
    directorWanted_ = true;
    if (!server_->state().isRunning()) return;
    director_->start(localServer().address());
    allowStationJoins();
}

void TalvaneModel::stopDirector() {
    directorWanted_ = false;
    director_->stop();
}

void TalvaneModel::resumeStations() {
    const QString address = localServer().address();
    // Feeds that ran before the server went on running; their engines join it again.
    if (feeds_->server() == address)
        feeds_->rejoin();
    else
        feeds_->setServer(address);
    if (directorWanted_) {
        director_->start(address);
        director_->rejoin(address);
    }
    allowStationJoins();
}

void TalvaneModel::allowStationJoins() {
    HeldJoins holds;
    director_->addHeldJoins(holds);
    feeds_->addHeldJoins(holds);
    // The holds are read before the port is checked: a station that loses its connection after
    // the check holds again under a new number, which this word doesn't end. What is left is a
    // server that dies, and a program that takes its port, between this check and the station's
    // own connect a moment later.
    if (holds.empty() || !server_->holdsItsPort()) return;
    holds.allow();
}

QString TalvaneModel::statusText() const {
    return talvane::statusText(server_->state(), talvaneName_);
}

QString TalvaneModel::defaultRole() const {
    return talvane::defaultRole(show_->config().roles);
}

QStringList TalvaneModel::roleNames() const {
    return talvane::roleNames(show_->config().roles);
}

bool TalvaneModel::canMove(std::uint32_t stationId) const {
    return talvane::canMove(server_->status(), stationId);
}

bool TalvaneModel::canLetIn(const QString& role) const {
    return talvane::canLetIn(role, roleNames());
}

int TalvaneModel::connectedCrew() const {
    return talvane::connectedCrew(server_->status());
}

void TalvaneModel::stopFeeds() {
    feeds_->clearServer();
    feeds_->stop();
}

void TalvaneModel::quit() {
    director_->stop();
    stopFeeds();
    server_->stop();
    if (env_.terminate) env_.terminate();
}

void TalvaneModel::terminationCleanup() {
    stopFeeds();
    server_->stop();
}

}  // namespace talvane

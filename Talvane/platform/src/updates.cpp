/*
 * Holds an updater back while people are on the intercom. It is the controller's delegate from
 * construction to destruction, and the controller's calls drive it: the count from crewOn()
 * decides whether a scheduled update may show and whether a restart has to wait. An update that
 * wasn't shown is kept as the waiting version until it is attended to or the session ends.
 */
#include "platform/updates.hpp"


namespace talvane {

Updates::Updates(Updater& controller, RelaunchAlert& alert, AppVersion version, QObject* parent)
    : Updates(controller, alert, std::move(version), Timings{}, parent) {}

Updates::Updates(Updater& controller, RelaunchAlert& alert, AppVersion version, Timings timings,
                 QObject* parent)
    : QObject(parent),
      controller_(controller),
      alert_(alert),
      version_(std::move(version)),
      timings_(timings) {
    controller_.setDelegate(this);
    // The updater's own setting is the starting point, not a default kept here.
    setAutomaticChecks(controller_.automaticallyChecksForUpdates());
}

Updates::~Updates() {
    // The controller is still called here, so it must outlive this object.
    controller_.setDelegate(nullptr);
}

void Updates::setAutomaticChecks(bool on) {
    // Passed on even when the copy here already agrees; only the signal depends on a change.
    controller_.setAutomaticallyChecksForUpdates(on);
    if (automaticChecks_ == on) return;
    automaticChecks_ = on;
    emit automaticChecksChanged();
}

void Updates::setWaitingVersion(const std::optional<QString>& version) {
    if (waitingVersion_ == version) return;
    waitingVersion_ = version;
    emit waitingVersionChanged();
}

QString Updates::versionString(const AppVersion& version) {
    const auto part = [](const std::optional<QString>& p) { return p ? *p : QStringLiteral("?"); };
    return part(version.shortVersion) + QStringLiteral(" (") + part(version.build) + u')';
}

QString Updates::relaunchMessage() {
    return QStringLiteral("Restart the Talvane now?");
}

QString Updates::relaunchInformativeText(int crew) {
    const QString who = crew == 1 ? QStringLiteral("1 person is")
                                  : QString::number(crew) + QStringLiteral(" people are");
    return who + QStringLiteral(
                     " on the intercom. They'll be cut off for a few seconds while the Talvane "
                     "restarts.");
}

bool Updates::mayShowScheduledUpdate(bool /*applicationInFocus*/) {
    return crewOn() == 0;
}

void Updates::willHandleScheduledUpdate(bool willShow, const UpdateItem& item) {
    setWaitingVersion(willShow ? std::nullopt : std::optional<QString>(item.displayVersion));
}

void Updates::didAttendToUpdate(const UpdateItem& /*item*/) {
    setWaitingVersion(std::nullopt);
}

void Updates::willFinishUpdateSession() {
    setWaitingVersion(std::nullopt);
}

// False lets the restart go ahead now; true means this object has taken over `installAndRelaunch`
// and calls it later. With 3 people on and any answer but restartNow, crewOn() is looked at every
// `relaunchWait` until it is 0.
bool Updates::shouldPostponeRelaunch(const UpdateItem& /*item*/,
                                     std::function<void()> installAndRelaunch) {
    const int crew = crewOn();
    if (crew < 1) return false;
    if (alert_.ask(relaunchMessage(), relaunchInformativeText(crew)) ==
        RelaunchAlert::Choice::restartNow)
        return false;

    // A new postponement replaces an earlier wait, so only the latest callback can still run.
    delete relaunchWait_;
    relaunchWait_ = new QTimer(this);
    relaunchWait_->setInterval(timings_.relaunchWait);
    // The timer belongs to this object, so no tick runs once it is gone.
    connect(relaunchWait_, &QTimer::timeout, this,
            [this, timer = relaunchWait_, relaunch = std::move(installAndRelaunch)] {
                if (crewOn() != 0) return;
                // Stopped first, so the relaunch can't be started again by a further tick.
                // deleteLater() rather than delete, because this lambda belongs to the timer's
                // connection and still has to call `relaunch`.
                timer->stop();
                timer->deleteLater();
                if (relaunchWait_ == timer) relaunchWait_ = nullptr;
                relaunch();
            });
    relaunchWait_->start();
    return true;
}

}  // namespace talvane

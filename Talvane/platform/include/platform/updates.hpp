#pragma once

// Keeps updates from cutting the crew off by surprise: while anybody is on the intercom an update
// found in the background waits quietly in the application's own window, and a relaunch after
// installing waits, if the operator wishes, until everyone has left.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/updater.hpp"

namespace talvane {

struct AppVersion {
    std::optional<QString> shortVersion;
    std::optional<QString> build;
};

// Asks whether to restart now while crew are on.
class RelaunchAlert {
  public:
    enum class Choice { whenEveryoneLeaves, restartNow };
    virtual ~RelaunchAlert() = default;
    // Buttons "When Everyone Leaves" (the default) and "Restart Now"; answers after the choice.
    virtual Choice ask(const QString& message, const QString& informativeText) = 0;
};

class Updates : public QObject, public UpdaterDelegate {
    Q_OBJECT
  public:
    struct Timings {
        std::chrono::milliseconds relaunchWait{
            10000};  // how often a postponed relaunch looks again
    };

    // Becomes `controller`'s delegate; both `controller` and `alert` must outlive this object.
    Updates(Updater& controller, RelaunchAlert& alert, AppVersion version, Timings timings,
            QObject* parent = nullptr);
    Updates(Updater& controller, RelaunchAlert& alert, AppVersion version,
            QObject* parent = nullptr);
    ~Updates() override;

    const std::optional<QString>& waitingVersion() const { return waitingVersion_; }
    bool automaticChecks() const { return automaticChecks_; }
    // Every assignment also sets the updater's automatic-check setting.
    void setAutomaticChecks(bool on);

    // The number of crew members on the intercom; 0 until the application model sets it.
    std::function<int()> crewOn = [] { return 0; };

    Updater& controller() const { return controller_; }

    // "2.1 (57)"; "?" for a missing part.
    QString versionString() const { return versionString(version_); }
    static QString versionString(const AppVersion& version);

    // The texts of the relaunch alert for `crew` people on.
    static QString relaunchMessage();
    static QString relaunchInformativeText(int crew);

    bool relaunchPostponed() const { return relaunchWait_ != nullptr; }

    // UpdaterDelegate
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool mayShowScheduledUpdate(bool applicationInFocus) override;
    void willHandleScheduledUpdate(bool willShow, const UpdateItem& item) override;
    void didAttendToUpdate(const UpdateItem& item) override;
    void willFinishUpdateSession() override;
    bool shouldPostponeRelaunch(const UpdateItem& item,
                                std::function<void()> installAndRelaunch) override;

  signals:
    void waitingVersionChanged();
    void automaticChecksChanged();

  private:
    void setWaitingVersion(const std::optional<QString>& version);

    Updater& controller_;
    RelaunchAlert& alert_;
    AppVersion version_;
    Timings timings_;
    std::optional<QString> waitingVersion_;
    bool automaticChecks_ = true;
    QTimer* relaunchWait_ = nullptr;
};

}  // namespace talvane

#pragma once

// The seam to whatever finds new versions of the application. It checks by itself when
// automatic checks are on, and asks its delegate before it shows an update of its own accord.

#include <QObject>
#include <QString>
#include <functional>

namespace talvane {

struct UpdateItem {
    QString displayVersion;
    QString build;

    bool operator==(const UpdateItem&) const = default;
};

class UpdaterDelegate {
  public:
    virtual ~UpdaterDelegate() = default;

    virtual bool supportsGentleScheduledUpdateReminders() const = 0;
    // May an update found by a scheduled check be shown by the updater itself?
    virtual bool mayShowScheduledUpdate(bool applicationInFocus) = 0;
    // The updater will (`willShow`) or will not show `item` itself.
    virtual void willHandleScheduledUpdate(bool willShow, const UpdateItem& item) = 0;
    virtual void didAttendToUpdate(const UpdateItem& item) = 0;
    virtual void willFinishUpdateSession() = 0;
    // True: the relaunch is postponed and `installAndRelaunch` is called later, exactly once.
    // False: the updater installs and relaunches at once.
    virtual bool shouldPostponeRelaunch(const UpdateItem& item,
                                        std::function<void()> installAndRelaunch) = 0;
};

class Updater : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // Whether this updater has anywhere to look for updates at all; without one no check ever
    // starts.
    virtual bool hasUpdateSource() const { return true; }
    // Whether a user-initiated check may start now.
    virtual bool canCheckForUpdates() const = 0;
    virtual bool sessionInProgress() const = 0;
    // A check the operator asked for: its outcome is always shown.
    virtual void checkForUpdates() = 0;

    void setDelegate(UpdaterDelegate* delegate) { delegate_ = delegate; }

  signals:
    void canCheckForUpdatesChanged();

  protected:
    UpdaterDelegate* delegate_ = nullptr;
};

}  // namespace talvane

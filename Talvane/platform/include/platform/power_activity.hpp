#pragma once

// Keeping the computer awake while something important runs.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace talvane {

class PowerActivity {
  public:
    virtual ~PowerActivity() = default;
    // Asks the system not to idle-sleep, for `reason`. Failures are ignored: the work goes on.
    virtual void begin(const QString& reason) = 0;
    // Lets the system sleep again.
    virtual void end() = 0;
    virtual bool held() const = 0;
};

// A systemd-logind "idle" inhibitor lock, held as long as its file descriptor is open.
class LogindInhibitor final : public QObject, public PowerActivity {
    Q_OBJECT
  public:
    explicit LogindInhibitor(QDBusConnection bus = QDBusConnection::systemBus(),
                             QObject* parent = nullptr);
    ~LogindInhibitor() override;

    void begin(const QString& reason) override;
    void end() override;
    bool held() const override { return wanted_; }
    // Whether logind has handed us the lock (it arrives after `begin`, or never).
    bool locked() const { return lock_.isValid(); }

  private:
    QDBusConnection bus_;
    bool wanted_ = false;
    quint64 generation_ = 0;
    QDBusUnixFileDescriptor lock_;
};

}  // namespace talvane

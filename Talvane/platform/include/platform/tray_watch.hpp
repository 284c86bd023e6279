#pragma once

// Whether the desktop shows tray icons, followed while the application runs: a status-notifier
// host comes and goes with the panel that holds it (a panel restart, an extension switched off),
// and so does an XEmbed tray (the X client that owns the selection `_NET_SYSTEM_TRAY_S<screen>`).

#include <QDBusServiceWatcher>
#include <QObject>
#include <functional>
#include <memory>

namespace talvane {

class XEmbedTrayEvents;

class TrayWatch : public QObject {
    Q_OBJECT
  public:
    // `probe` says whether a tray icon can be shown now.
    explicit TrayWatch(std::function<bool()> probe, QObject* parent = nullptr);
    ~TrayWatch() override;

    bool available() const { return available_; }

    // Asks the probe again; reports a change.
    void recheck();

  signals:
    void availabilityChanged(bool available);

  private:
    std::function<bool()> probe_;
    QDBusServiceWatcher hosts_;
    std::unique_ptr<XEmbedTrayEvents> xembed_;  // on X11 only
    bool available_ = false;
};

}  // namespace talvane

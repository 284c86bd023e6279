#include "platform/tray_watch.hpp"

#include "xembed_tray_events.hpp"

#include <QDBusConnection>
#include <QTimer>

namespace talvane {

TrayWatch::TrayWatch(std::function<bool()> probe, QObject* parent)
    : QObject(parent),
      probe_(std::move(probe)),
      hosts_(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
             QDBusServiceWatcher::WatchForOwnerChange) {
    available_ = probe_();
    // Signalled without asking the bus anything, so nothing here waits on it; the panel may
    // settle a moment after the watcher's name changes hands, so look again a little later too.
    connect(&hosts_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        recheck();
        QTimer::singleShot(2000, this, &TrayWatch::recheck);
    });
    // An XEmbed tray says nothing on the bus. Its events arrive before the toolkit's tray tracker
    // has seen them, so the probe runs once that is done.
    xembed_ =
        XEmbedTrayEvents::follow([this] { QTimer::singleShot(0, this, &TrayWatch::recheck); });
}

TrayWatch::~TrayWatch() = default;

void TrayWatch::recheck() {
    const bool now = probe_();
    if (now == available_) return;
    available_ = now;
    emit availabilityChanged(now);
}

}  // namespace talvane

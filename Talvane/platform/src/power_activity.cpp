#include "platform/power_activity.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace talvane {

LogindInhibitor::LogindInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

LogindInhibitor::~LogindInhibitor() = default;

void LogindInhibitor::begin(const QString& reason) {
    if (wanted_) return;
    wanted_ = true;
    const quint64 generation = ++generation_;
    if (!bus_.isConnected()) return;  // no system bus: the server runs without the lock
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit");
    call << QStringLiteral("idle") << QStringLiteral("Talvane") << reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                // An error is ignored; a lock that arrives after `end` is closed at once by
                // going out of scope here.
                if (reply.isError() || generation != generation_ || !wanted_) return;
                lock_ = reply.value();
            });
}

void LogindInhibitor::end() {
    wanted_ = false;
    ++generation_;
    lock_ = QDBusUnixFileDescriptor();  // closing our copy of the descriptor releases the lock
}

}  // namespace talvane

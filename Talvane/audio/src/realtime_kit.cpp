/*
 * Asks RealtimeKit over D-Bus for its limits and for a thread's scheduling, and reduces the
 * replies to optional numbers or an Answer. The bus connection is opened on first use and shared
 * by the calls after it. Requests block the calling thread, each bounded by the timeout given at
 * construction.
 */
#include "realtime_kit.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

#include <utility>

namespace talvane {

namespace {

const QString service = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString path = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString interface = QStringLiteral("org.freedesktop.RealtimeKit1");

QDBusMessage propertyRequest(const QString& name) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << interface << name;
    return message;
}

// Get wraps the property in a D-Bus variant, which is opened before converting. Widening to
// qlonglong lets one function read both 32-bit and 64-bit properties; an error reply, an empty one
// or a value that is no number gives nothing.
std::optional<qlonglong> numberIn(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

// The split decides what askForRealTime does next: after `refused` it still tries a nice level,
// after `unreachable` it gives up. An access-denied error, for example, falls to the default and
// counts as refused.
RealTimeService::Answer answerOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage) return RealTimeService::Answer::granted;
    switch (QDBusError(reply).type()) {
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::Disconnected:
        case QDBusError::NoServer:
        case QDBusError::ServiceUnknown:
            return RealTimeService::Answer::unreachable;
        default:
            return RealTimeService::Answer::refused;
    }
}

}  // namespace

RealtimeKit::RealtimeKit(std::function<QDBusConnection()> bus, std::chrono::milliseconds timeout)
    : bus_(std::move(bus)), timeout_(static_cast<int>(timeout.count())) {}

// The result is kept even when connecting failed, so later calls don't try the bus again.
QDBusConnection& RealtimeKit::connection() {
    if (!connection_) connection_.emplace(bus_());
    return *connection_;
}

std::optional<RealTimeServiceLimits> RealtimeKit::limits() {
    QDBusConnection& bus = connection();
    if (!bus.isConnected()) return std::nullopt;
    // Asked together: a service that never answers costs one timeout, not three. Waiting for a
    // reply runs no events of the caller's.
    QDBusPendingCall priority = bus.asyncCall(propertyRequest("MaxRealtimePriority"), timeout_);
    QDBusPendingCall nice = bus.asyncCall(propertyRequest("MinNiceLevel"), timeout_);
    QDBusPendingCall rttime = bus.asyncCall(propertyRequest("RTTimeUSecMax"), timeout_);
    priority.waitForFinished();
    nice.waitForFinished();
    rttime.waitForFinished();
    const auto maxPriority = numberIn(priority.reply());
    const auto minNice = numberIn(nice.reply());
    const auto rttimeMax = numberIn(rttime.reply());
    // All or nothing: a missing value left at its default of 0 would read as a real limit, such as
    // a service that allows no real-time priority.
    if (!maxPriority || !minNice || !rttimeMax) return std::nullopt;
    return RealTimeServiceLimits{static_cast<std::int32_t>(*maxPriority),
                                 static_cast<std::int32_t>(*minNice), *rttimeMax};
}

RealTimeService::Answer RealtimeKit::makeThreadRealtime(std::uint64_t thread,
                                                        std::uint32_t priority) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, interface, "MakeThreadRealtime");
    // The D-Bus signature follows from the C++ types, so the id must go out as a 64-bit and the
    // priority as a 32-bit unsigned number for the method to match.
    message << QVariant::fromValue(qulonglong{thread}) << QVariant::fromValue(uint{priority});
    return answerOf(connection().call(message, QDBus::Block, timeout_));
}

RealTimeService::Answer RealtimeKit::makeThreadHighPriority(std::uint64_t thread,
                                                            std::int32_t niceLevel) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, interface, "MakeThreadHighPriority");
    // Unlike the priority, the level is sent signed, since levels that raise a thread are
    // negative, such as -11.
    message << QVariant::fromValue(qulonglong{thread}) << QVariant::fromValue(int{niceLevel});
    return answerOf(connection().call(message, QDBus::Block, timeout_));
}

}  // namespace talvane

/*
 * Finds a name for this computer, preferring hostnamed's pretty name to the machine's host name.
 */
#include "platform/computer_name.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>

namespace talvane {

namespace {

// Having no system bus, an error reply and a timeout all give an empty string, which
// `chooseComputerName` passes over.
QString prettyHostName() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return {};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    // Short: a missing or stuck hostnamed must not hold up the start of the application.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Properties.Get wraps its result in a D-Bus variant, hence the two steps to reach the text.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

}  // namespace

std::optional<QString> chooseComputerName(const QString& prettyHostName, const QString& hostName) {
    // Trimming serves the test only: " Studio " is returned with its spaces, while a name of
    // spaces alone falls through to the host name.
    if (!prettyHostName.trimmed().isEmpty()) return prettyHostName;
    if (!hostName.trimmed().isEmpty()) return hostName;
    return std::nullopt;
}

std::optional<QString> computerName() {
    return chooseComputerName(prettyHostName(), QSysInfo::machineHostName());
}

}  // namespace talvane

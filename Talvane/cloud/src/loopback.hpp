#pragma once

#include <QHostAddress>
#include <QString>

namespace talvane {

// Whether `host` names this computer: "localhost" or a loopback address.
inline bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace talvane

#pragma once

// A loopback port nobody listens on right now, for a server a test starts as a child process.

#include <QHostAddress>
#include <QTcpServer>

namespace talvane::testing {

inline quint16 freeLocalPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace talvane::testing

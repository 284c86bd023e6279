#pragma once

// The system's view of TCP sockets on this computer, and which sockets a process holds open: what
// the checks of who holds the local media server's port and connections read, behind one seam.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <set>
#include <vector>

namespace talvane {

struct TcpSocket {
    // The address as bytes: 4 for IPv4, 16 for IPv6.
    QByteArray local;
    quint16 localPort = 0;
    QByteArray remote;
    quint16 remotePort = 0;
    int state = 0;  // the kernel's TCP state: 1 established, 10 listening
    // "0" while no process holds the socket (a connection its listener has not taken yet).
    QByteArray inode;

    bool operator==(const TcpSocket&) const = default;
};

// What was read, or why it couldn't be.
template <typename T>
struct SocketReading {
    T value{};
    // Empty when read; otherwise what couldn't be read and the system's reason, worded to follow
    // the process or port asked about: "its open files can't be read: Permission denied".
    QString cause;

    bool read() const { return cause.isEmpty(); }
};

class SocketTables {
  public:
    virtual ~SocketTables() = default;

    // The sockets listening on `port`, IPv4 and IPv6; others may come with them.
    virtual SocketReading<std::vector<TcpSocket>> listeningOn(quint16 port) const = 0;
    // The socket on 127.0.0.1:`localPort` connected to 127.0.0.1:`remotePort`, plain or as IPv4
    // mapped into IPv6, when there is one; others may come with it.
    virtual SocketReading<std::vector<TcpSocket>> loopbackConnection(quint16 localPort,
                                                                     quint16 remotePort) const = 0;
    // The inodes of the sockets process `pid` holds open.
    virtual SocketReading<std::set<QByteArray>> socketsOf(qint64 pid) const = 0;
};

// The kernel's socket diagnostics, which look up one connection or one port's listeners; the
// tables under /proc/net where those aren't there.
const SocketTables& systemSocketTables();
// Only the tables under /proc/net, read whole each time.
const SocketTables& procSocketTables();

namespace socket_tables {

inline constexpr int kEstablished = 0x01;
inline constexpr int kListening = 0x0A;

// Whether a socket bound to `address` takes connections made to 127.0.0.1: 127.0.0.1 itself,
// any IPv4 address, any IPv6 address, or 127.0.0.1 mapped into IPv6.
bool takesLoopbackV4(const QByteArray& address);

// Whether `address` is 127.0.0.1, plain or mapped into IPv6.
bool isLoopbackV4(const QByteArray& address);

}  // namespace socket_tables

}  // namespace talvane

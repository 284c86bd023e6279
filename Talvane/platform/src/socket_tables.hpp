#pragma once

// The system's view of TCP sockets on this computer: its socket tables, and which sockets a
// process holds open.

#include <QByteArray>
#include <QtGlobal>
#include <set>
#include <vector>

namespace talvane::socket_tables {

struct TcpSocket {
    // The address as bytes: 4 for the IPv4 table, 16 for the IPv6 one.
    QByteArray local;
    quint16 localPort = 0;
    QByteArray remote;
    quint16 remotePort = 0;
    int state = 0;  // the kernel's TCP state: 1 established, 10 listening
    // "0" while no process holds the socket (a connection its listener has not taken yet).
    QByteArray inode;
};

inline constexpr int kEstablished = 0x01;
inline constexpr int kListening = 0x0A;

// Every socket in the IPv4 and IPv6 tables.
std::vector<TcpSocket> tcpSockets();

// Whether a socket bound to `address` takes connections made to 127.0.0.1: 127.0.0.1 itself,
// any IPv4 address, any IPv6 address, or 127.0.0.1 mapped into IPv6.
bool takesLoopbackV4(const QByteArray& address);

// Whether `address` is 127.0.0.1, plain or mapped into IPv6.
bool isLoopbackV4(const QByteArray& address);

// The inodes of the sockets process `pid` holds open; empty when it can't be read.
std::set<QByteArray> socketInodesOf(qint64 pid);

}  // namespace talvane::socket_tables

#include "socket_tables.hpp"

#include <QFile>
#include <QString>

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace talvane::socket_tables {
namespace {

// The kernel prints each 32-bit word of an address as a native integer of its network-order
// bytes; copying the integer back gives those bytes on any byte order.
bool addressBytes(QByteArrayView hex, QByteArray& out) {
    if (hex.isEmpty() || hex.size() % 8 != 0 || hex.size() > 32) return false;
    out.resize(hex.size() / 2);
    for (qsizetype word = 0; word * 8 < hex.size(); ++word) {
        bool ok = false;
        const quint32 value = hex.sliced(word * 8, 8).toByteArray().toUInt(&ok, 16);
        if (!ok) return false;
        std::memcpy(out.data() + word * 4, &value, 4);
    }
    return true;
}

// "<address hex>:<port hex>"
bool endpoint(const QByteArray& field, QByteArray& address, quint16& port) {
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 2) return false;
    bool ok = false;
    port = parts[1].toUShort(&ok, 16);
    return ok && addressBytes(parts[0], address);
}

void readTable(const QString& path, std::vector<TcpSocket>& into) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    file.readLine();  // the heading
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() < 10) continue;
        TcpSocket socket;
        bool ok = false;
        socket.state = fields[3].toInt(&ok, 16);
        if (!ok || !endpoint(fields[1], socket.local, socket.localPort) ||
            !endpoint(fields[2], socket.remote, socket.remotePort))
            continue;
        socket.inode = fields[9];
        into.push_back(std::move(socket));
    }
}

const QByteArray kLoopback("\x7f\x00\x00\x01", 4);
const QByteArray kAny(4, '\0');
const QByteArray kAny6(16, '\0');
const QByteArray kMappedLoopback("\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\x00\x00\x01", 16);

}  // namespace

std::vector<TcpSocket> tcpSockets() {
    std::vector<TcpSocket> sockets;
    readTable(QStringLiteral("/proc/net/tcp"), sockets);
    readTable(QStringLiteral("/proc/net/tcp6"), sockets);
    return sockets;
}

bool takesLoopbackV4(const QByteArray& address) {
    return address == kLoopback || address == kAny || address == kAny6 ||
           address == kMappedLoopback;
}

bool isLoopbackV4(const QByteArray& address) {
    return address == kLoopback || address == kMappedLoopback;
}

std::set<QByteArray> socketInodesOf(qint64 pid) {
    std::set<QByteArray> owned;
    if (pid <= 0) return owned;
    // Each open socket of the process shows as a link "socket:[<inode>]".
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return owned;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
        const QByteArray link(target, n);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            owned.insert(link.mid(8, link.size() - 9));
    }
    ::closedir(dir);
    return owned;
}

}  // namespace talvane::socket_tables

#include "platform/local_server_guard.hpp"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

namespace talvane {

namespace {

// The kernel prints each 32-bit word of an address as a native integer of its network-order
// bytes; copying the integer back gives those bytes on any byte order.
bool addressBytes(QByteArrayView hex, unsigned char* out) {
    if (hex.size() % 8 != 0) return false;
    for (qsizetype word = 0; word * 8 < hex.size(); ++word) {
        bool ok = false;
        const quint32 value = hex.sliced(word * 8, 8).toByteArray().toUInt(&ok, 16);
        if (!ok) return false;
        std::memcpy(out + word * 4, &value, 4);
    }
    return true;
}

// Whether a listener on this local address takes connections made to 127.0.0.1.
bool takesLoopbackV4(const unsigned char* bytes, qsizetype size) {
    if (size == 4) {
        static const unsigned char any[4] = {0, 0, 0, 0};
        static const unsigned char loopback[4] = {127, 0, 0, 1};
        return std::memcmp(bytes, any, 4) == 0 || std::memcmp(bytes, loopback, 4) == 0;
    }
    static const unsigned char any6[16] = {};
    static const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return std::memcmp(bytes, any6, 16) == 0 || std::memcmp(bytes, mapped, 16) == 0;
}

// The inodes of the sockets listening for 127.0.0.1:`port` in one of the kernel's TCP tables.
void listenersIn(const QString& table, quint16 port, std::set<QByteArray>& inodes) {
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) return;
    file.readLine();  // the heading
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() < 10 || fields[3] != "0A") continue;  // 0A: listening
        const QList<QByteArray> local = fields[1].split(':');
        bool ok = false;
        if (local.size() != 2 || local[1].toUShort(&ok, 16) != port || !ok) continue;
        unsigned char bytes[16];
        if (!addressBytes(local[0], bytes)) continue;
        if (takesLoopbackV4(bytes, local[0].size() / 2)) inodes.insert(fields[9]);
    }
}

}  // namespace

bool processListensOn(qint64 pid, quint16 port) {
    if (pid <= 0) return false;
    std::set<QByteArray> listeners;
    listenersIn(QStringLiteral("/proc/net/tcp"), port, listeners);
    listenersIn(QStringLiteral("/proc/net/tcp6"), port, listeners);
    if (listeners.empty()) return false;
    // Each open socket of the process shows as a link "socket:[<inode>]".
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    std::set<QByteArray> owned;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
        const QByteArray link(target, n);
        if (link.startsWith("socket:[") && link.endsWith(']')) owned.insert(link.mid(8, link.size() - 9));
    }
    ::closedir(dir);
    for (const QByteArray& inode : listeners)
        if (!owned.count(inode)) return false;
    return true;
}

const QString LocalServerGuard::kRefusedText =
    QStringLiteral("The media server's port is held by a program Talvane didn't start.");

LocalServerGuard::LocalServerGuard(HttpClient& inner, quint16 port, PortCheck check)
    : inner_(inner), port_(port), check_(std::move(check)) {}

void LocalServerGuard::send(const HttpRequest& request, QObject* owner, Completion done) {
    const QString host = request.url.host();
    const bool local = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                       QHostAddress(host).isLoopback();
    if (!local || request.url.port(80) != port_) {
        inner_.send(request, owner, std::move(done));
        return;
    }
    const qint64 pid = serverProcess_ ? serverProcess_() : 0;
    if (pid > 0 && check_(pid, port_)) {
        inner_.send(request, owner, std::move(done));
        return;
    }
    // Answered later, as every request is, and not at all once the owner is gone.
    QPointer<QObject> guard(owner);
    QTimer::singleShot(0, [guard, hasOwner = owner != nullptr, done = std::move(done)] {
        if (hasOwner && !guard) return;
        done(HttpResponse::failed(HttpFailure::Refused, kRefusedText));
    });
}

}  // namespace talvane

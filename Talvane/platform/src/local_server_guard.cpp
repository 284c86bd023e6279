#include "platform/local_server_guard.hpp"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <set>

#include "socket_tables.hpp"

namespace talvane {

bool processListensOn(qint64 pid, quint16 port) {
    if (pid <= 0) return false;
    std::set<QByteArray> listeners;
    for (const socket_tables::TcpSocket& socket : socket_tables::tcpSockets())
        if (socket.state == socket_tables::kListening && socket.localPort == port &&
            socket_tables::takesLoopbackV4(socket.local))
            listeners.insert(socket.inode);
    if (listeners.empty()) return false;
    const std::set<QByteArray> owned = socket_tables::socketInodesOf(pid);
    for (const QByteArray& inode : listeners)
        if (!owned.count(inode)) return false;
    return true;
}

const QString LocalServerGuard::kRefusedText =
    QStringLiteral("The media server's port is held by a program Talvane didn't start.");

LocalServerGuard::LocalServerGuard(HttpClient& inner, quint16 port, PortCheck check,
                                   HttpClient* local)
    : inner_(inner), local_(local), port_(port), check_(std::move(check)) {}

void LocalServerGuard::send(const HttpRequest& request, QObject* owner, Completion done) {
    const QString host = request.url.host();
    const bool local = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                       QHostAddress(host).isLoopback();
    if (!local || request.url.port(80) != port_) {
        inner_.send(request, owner, std::move(done));
        return;
    }
    const qint64 pid = serverProcess();
    if (pid > 0 && check_(pid, port_)) {
        (local_ ? *local_ : inner_).send(request, owner, std::move(done));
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

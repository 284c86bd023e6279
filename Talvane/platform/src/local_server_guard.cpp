/*
 * Sends requests for this computer's media server port onward only when the server's own process
 * is found to hold that port. LocalServerGuard::send passes other hosts and ports straight to
 * inner_, and puts matching ones to check_ together with the current server process.
 * readPortHolder answers that kind of question by comparing the inodes listening on the port with
 * those the process owns. An unreadable table gives Unknown with its cause, which ends in a
 * different refusal from a plain no.
 */
#include "platform/local_server_guard.hpp"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <set>

namespace talvane {

PortCheckResult readPortHolder(const SocketTables& tables, qint64 pid, quint16 port) {
    if (pid <= 0) return false;
    const SocketReading<std::vector<TcpSocket>> sockets = tables.listeningOn(port);
    if (!sockets.read()) return {PortVerdict::Unknown, sockets.cause};
    std::set<QByteArray> listeners;
    for (const TcpSocket& socket : sockets.value)
        if (socket.state == socket_tables::kListening && socket.localPort == port &&
            socket_tables::takesLoopbackV4(socket.local))
            listeners.insert(socket.inode);
    // A table that was read and shows no listener is a plain no, not Unknown.
    if (listeners.empty()) return false;
    const SocketReading<std::set<QByteArray>> owned = tables.socketsOf(pid);
    if (!owned.read()) return {PortVerdict::Unknown, owned.cause};
    // One foreign listener is enough to say no, since a connection could land on it: with inodes
    // 10 and 11 listening and only 10 owned, the port is not held.
    for (const QByteArray& inode : listeners)
        if (!owned.value.count(inode)) return false;
    return true;
}

PortCheckResult portHeldBy(qint64 pid, quint16 port) {
    return readPortHolder(systemSocketTables(), pid, port);
}

bool processListensOn(qint64 pid, quint16 port) {
    return portHeldBy(pid, port).held();
}

const QString LocalServerGuard::kRefusedText =
    QStringLiteral("The media server's port is held by a program Talvane didn't start.");

QString LocalServerGuard::cantCheckText(quint16 port, const QString& cause) {
    return QStringLiteral("Talvane can't check that the media server on port %1 is its own (%2).")
        .arg(port)
        .arg(cause);
}

LocalServerGuard::LocalServerGuard(HttpClient& inner, quint16 port, PortCheck check,
                                   HttpClient* local)
    : inner_(inner), local_(local), port_(port), check_(std::move(check)) {}

void LocalServerGuard::send(const HttpRequest& request, QObject* owner, Completion done) {
    const QString host = request.url.host();
    // The name is never looked up: a host that is neither localhost nor a literal loopback address
    // goes to inner_.
    const bool local = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                       QHostAddress(host).isLoopback();
    if (!local || request.url.port(80) != port_) {
        inner_.send(request, owner, std::move(done));
        return;
    }
    const qint64 pid = serverProcess();
    // Without a running server process check_ isn't called and the request is refused.
    const PortCheckResult check = pid > 0 ? check_(pid, port_) : PortCheckResult(false);
    if (check.held()) {
        (local_ ? *local_ : inner_).send(request, owner, std::move(done));
        return;
    }
    // Nothing goes to a port whose holder can't be told either; the answer says why.
    const HttpResponse refusal =
        check.verdict == PortVerdict::Unknown
            ? HttpResponse::failed(HttpFailure::Unchecked, cantCheckText(port_, check.cause))
            : HttpResponse::failed(HttpFailure::Refused, kRefusedText);
    // Answered later, as every request is, and not at all once the owner is gone.
    QPointer<QObject> guard(owner);
    // The null test on guard needs hasOwner beside it, because a request sent without an owner
    // also has a null guard but must still be answered.
    QTimer::singleShot(0, [guard, hasOwner = owner != nullptr, refusal, done = std::move(done)] {
        if (hasOwner && !guard) return;
        done(refusal);
    });
}

}  // namespace talvane

#pragma once

// The local media server's port is a loopback port like any other: a program of another user
// that binds it first would receive the relay grant and the organisation's settings, and its
// status would be taken for the server's. Every request to that port goes out only while the
// port belongs to the server process the application launched.

#include <QObject>
#include <functional>

#include "platform/http_client.hpp"
#include "platform/socket_tables.hpp"

namespace talvane {

enum class PortVerdict {
    Held,     // the process holds the port
    NotHeld,  // it doesn't, or nobody listens there
    Unknown,  // the system doesn't show it: the sockets or the process's open files can't be read
};

struct PortCheckResult {
    PortVerdict verdict = PortVerdict::NotHeld;
    QString cause;  // for Unknown: what couldn't be read, and why

    PortCheckResult(bool held = false) : verdict(held ? PortVerdict::Held : PortVerdict::NotHeld) {}
    PortCheckResult(PortVerdict found, QString why = {}) : verdict(found), cause(std::move(why)) {}
    bool held() const { return verdict == PortVerdict::Held; }
    bool operator==(const PortCheckResult&) const = default;
};

// Whether process `pid` holds every TCP socket that listens for connections to 127.0.0.1:`port`
// (on 127.0.0.1, on every IPv4 address, or on IPv6 that may take IPv4), and there is one. Read
// from the socket tables and the process's open files; Unknown when the tables can't be read, or
// the process's open files while someone listens there.
PortCheckResult portHeldBy(qint64 pid, quint16 port);
// The same, from the tables given.
PortCheckResult readPortHolder(const SocketTables& tables, qint64 pid, quint16 port);
// Only whether it is held.
bool processListensOn(qint64 pid, quint16 port);

class LocalServerGuard final : public HttpClient {
  public:
    using PortCheck = std::function<PortCheckResult(qint64 pid, quint16 port)>;

    // Requests to 127.0.0.1 or localhost on `port` are checked, then go to `local` when given (a
    // client that checks the connection's other end again before sending), else to `inner`;
    // every other request goes to `inner` unchanged.
    LocalServerGuard(HttpClient& inner, quint16 port, PortCheck check = portHeldBy,
                     HttpClient* local = nullptr);

    // The launched server's process id, 0 while there is none; until set, no local request goes.
    void setServerProcess(std::function<qint64()> pid) { serverProcess_ = std::move(pid); }
    // The launched server's process id, 0 while there is none.
    qint64 serverProcess() const { return serverProcess_ ? serverProcess_() : 0; }

    void send(const HttpRequest& request, QObject* owner, Completion done) override;

    static const QString kRefusedText;
    // Why a request to `port` went nowhere when the check couldn't be made; `cause` from the check.
    static QString cantCheckText(quint16 port, const QString& cause);

  private:
    HttpClient& inner_;
    HttpClient* local_;
    quint16 port_;
    PortCheck check_;
    std::function<qint64()> serverProcess_;
};

}  // namespace talvane

#pragma once

// HTTP to the local media server, checked at the one moment that settles who gets the request:
// once connected and before the first byte goes out, the other end of the connection must be a
// socket the launched server holds. A check of who listens, made before connecting, leaves a
// moment in which the server can die and another program take its port; and Qt's own stack sends
// a request again, on a new connection, when the server closes the first one before answering.
// Here a request goes out once, on the connection that was checked, or not at all.

#include <QObject>
#include <functional>

#include "platform/http_client.hpp"
#include "platform/socket_tables.hpp"

namespace talvane {

// Who holds the server's end of a loopback connection.
enum class PeerVerdict {
    Server,       // a socket of the process asked about
    NotAccepted,  // nobody yet: the connection waits for the listener to take it
    Other,        // another program, or nothing by that name
    Unknown,  // the system doesn't show it: the sockets or the process's open files can't be read
};

struct PeerCheckResult {
    PeerVerdict verdict = PeerVerdict::Other;
    QString cause;  // for Unknown: what couldn't be read, and why

    PeerCheckResult(PeerVerdict found = PeerVerdict::Other, QString why = {})
        : verdict(found), cause(std::move(why)) {}
    bool operator==(const PeerCheckResult&) const = default;
};

// Who holds the end at 127.0.0.1:`serverPort` of the connection from the local `clientPort`,
// asked of process `pid`; read from the system's socket tables and the process's open files.
PeerCheckResult acceptedBy(qint64 pid, quint16 serverPort, quint16 clientPort);
// The same, from the tables given.
PeerCheckResult readConnectionHolder(const SocketTables& tables, qint64 pid, quint16 serverPort,
                                     quint16 clientPort);

class LoopbackHttpClient final : public HttpClient {
  public:
    using PeerCheck = std::function<PeerCheckResult(quint16 serverPort, quint16 clientPort)>;

    // `check` is asked once connected, and again while the listener has not taken the
    // connection: soon at first, then less and less often, so that a server that has stopped
    // taking connections costs next to nothing for as long as it hangs.
    explicit LoopbackHttpClient(PeerCheck check);

    // Answers come whole: "Connection: close" is asked for, and the body ends where the server's
    // Content-Length says or where it closes. Nothing is sent again. A connection whose holder
    // can't be checked fails as Unchecked, saying why.
    void send(const HttpRequest& request, QObject* owner, Completion done) override;

  private:
    PeerCheck check_;
};

}  // namespace talvane

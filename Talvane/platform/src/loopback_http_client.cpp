/*
 * Sends plain HTTP requests to a server on this computer, and writes nothing until the process
 * that accepted the connection is known to be the expected one. Each send creates an Exchange,
 * which connects, asks its check who holds the other end, and looks again while nobody has
 * accepted. Then it writes the request and collects the answer in received_. Every outcome, from
 * an answer to a timeout, passes through finish, which calls the completion at most once and
 * schedules the deletion. readConnectionHolder finds the holder from the system's socket tables.
 */
#include "platform/loopback_http_client.hpp"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/local_server_guard.hpp"

namespace talvane {

PeerCheckResult readConnectionHolder(const SocketTables& tables, qint64 pid, quint16 serverPort,
                                     quint16 clientPort) {
    if (pid <= 0) return PeerVerdict::Other;
    const SocketReading<std::vector<TcpSocket>> sockets =
        tables.loopbackConnection(serverPort, clientPort);
    if (!sockets.read()) return {PeerVerdict::Unknown, sockets.cause};
    // The row wanted is the server's end of the connection. With server port 8000 and client port
    // 40000, the row from 8000 to 40000 matches, while the client's own row, from 40000 to 8000,
    // is skipped.
    for (const TcpSocket& socket : sockets.value) {
        if (socket.state != socket_tables::kEstablished || socket.localPort != serverPort ||
            socket.remotePort != clientPort || !socket_tables::isLoopbackV4(socket.local) ||
            !socket_tables::isLoopbackV4(socket.remote))
            continue;
        // Inode 0 marks a connection that the kernel has set up but no process has accepted, so
        // there is no owner to look for yet.
        if (socket.inode == "0") return PeerVerdict::NotAccepted;
        const SocketReading<std::set<QByteArray>> owned = tables.socketsOf(pid);
        if (!owned.read()) return {PeerVerdict::Unknown, owned.cause};
        return owned.value.count(socket.inode) ? PeerVerdict::Server : PeerVerdict::Other;
    }
    // No matching row means nothing ties the connection to the server, so it counts as somebody
    // else's.
    return PeerVerdict::Other;
}

PeerCheckResult acceptedBy(qint64 pid, quint16 serverPort, quint16 clientPort) {
    return readConnectionHolder(systemSocketTables(), pid, serverPort, clientPort);
}

namespace {

// When to look again while the listener has not taken the connection yet: soon, since a server
// that runs takes it within a moment, then twice as long each time up to the longest wait, since
// one that has stopped may not take it before the request's own time is up.
constexpr std::chrono::milliseconds kFirstAcceptLook{5};
constexpr std::chrono::milliseconds kLongestAcceptWait{200};
// What of an answer's head is read before it counts as no HTTP at all.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// One request on one connection, from connecting to the answer; deletes itself when done.
class Exchange final : public QObject {
  public:
    Exchange(HttpRequest request, LoopbackHttpClient::PeerCheck check, QObject* owner,
             HttpClient::Completion done)
        : request_(std::move(request)),
          check_(std::move(check)),
          owner_(owner),
          hasOwner_(owner != nullptr),
          done_(std::move(done)) {
        connect(&socket_, &QTcpSocket::connected, this, &Exchange::verify);
        connect(&socket_, &QTcpSocket::readyRead, this, &Exchange::read);
        connect(&socket_, &QTcpSocket::disconnected, this, &Exchange::closed);
        connect(&socket_, &QTcpSocket::errorOccurred, this, &Exchange::failed);
        // One deadline covers connecting, waiting to be accepted and reading the answer; it is not
        // restarted when data arrives.
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            finish(HttpResponse::failed(HttpFailure::TimedOut,
                                        QStringLiteral("The request timed out.")));
        });
        acceptPoll_.setSingleShot(true);
        connect(&acceptPoll_, &QTimer::timeout, this, &Exchange::verify);
        // A request still under way when the application quits is never answered: it goes with
        // the event loop rather than outliving it.
        if (QCoreApplication* application = QCoreApplication::instance())
            connect(application, &QCoreApplication::aboutToQuit, this, [this] { delete this; });
    }

    // The socket goes after the timers and says it closed as it goes; this object, half gone by
    // then, must not hear it.
    ~Exchange() override { socket_.disconnect(this); }

    void start() {
        const QUrl& url = request_.url;
        if (url.scheme() != QLatin1String("http")) {
            // Put off to the event loop so that the completion never runs inside the caller's own
            // send.
            finishLater(HttpResponse::failed(
                HttpFailure::Refused, QStringLiteral("Only plain HTTP goes to this computer.")));
            return;
        }
        port_ = static_cast<quint16>(url.port(80));
        deadline_.start(request_.timeout);
        socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
    }

  private:
    // Runs once connected and again after each acceptPoll_ wait. The request's head and body,
    // which may hold private headers, leave only in the Server case.
    void verify() {
        if (finished_) return;
        const PeerCheckResult check = check_(port_, socket_.localPort());
        switch (check.verdict) {
            case PeerVerdict::Server:
                socket_.write(head() + request_.body);
                return;
            case PeerVerdict::NotAccepted:
                acceptPoll_.start(acceptWait_);
                // The waits run 5, 10, 20, 40, 80, 160 and then 200 ms each, until the verdict
                // changes or deadline_ fires.
                acceptWait_ = std::min(acceptWait_ * 2, kLongestAcceptWait);
                return;
            case PeerVerdict::Other:
                finish(HttpResponse::failed(HttpFailure::Refused, LocalServerGuard::kRefusedText));
                return;
            case PeerVerdict::Unknown:
                finish(HttpResponse::failed(HttpFailure::Unchecked,
                                            LocalServerGuard::cantCheckText(port_, check.cause)));
                return;
        }
    }

    QByteArray head() const {
        const QUrl& url = request_.url;
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray head = request_.method + ' ' + target +
                          " HTTP/1.1\r\nHost: " + url.host(QUrl::FullyEncoded).toUtf8() + ':' +
                          QByteArray::number(port_) + "\r\n";
        for (const auto& [name, value] : request_.headers) head += name + ": " + value + "\r\n";
        // Asking the server to close after its answer is what lets closed() take the end of the
        // connection as the end of a body without a length.
        head += "Content-Length: " + QByteArray::number(request_.body.size()) +
                "\r\nConnection: close\r\n\r\n";
        return head;
    }

    void read() {
        // Read no further than the largest answer taken: the rest stays with the system.
        const qint64 room = kMaxHeadBytes + request_.maxBodyBytes + 1 - received_.size();
        // The extra byte tells an answer that is too large from one that just fits: with
        // maxBodyBytes at 1000, the first read takes at most 65536 + 1000 + 1 = 66537 bytes.
        received_ += socket_.read(std::max<qint64>(room, 1));
        if (!headParsed_ && !parseHead()) return;
        const qsizetype bodyBytes = received_.size() - bodyAt_;
        // An announced length over the limit ends the exchange before its body is read; the count
        // of bytes received catches an answer that announced none.
        if (contentLength_ > request_.maxBodyBytes || bodyBytes > request_.maxBodyBytes) {
            finish(HttpResponse::tooLarge(contentLength_ >= 0 ? std::optional(contentLength_)
                                                              : std::nullopt));
            return;
        }
        // Bytes beyond the announced length are cut off, and a length of 0 finishes at once with
        // an empty body. Without a length, contentLength_ stays at -1 and the answer waits for
        // closed().
        if (contentLength_ >= 0 && bodyBytes >= contentLength_)
            finish(HttpResponse::answer(status_, received_.mid(bodyAt_, contentLength_)));
    }

    // False while the head is incomplete; finishes the exchange when it can't be one.
    bool parseHead() {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (received_.size() > kMaxHeadBytes) notHttp();
            return false;
        }
        // Splitting at the line feed leaves a carriage return on the lines, which the trimmed
        // calls below remove.
        const QList<QByteArray> lines = received_.left(end).split('\n');
        const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
        bool ok = false;
        // For "HTTP/1.1 200 OK" the second word gives 200. Any other kind of first line leaves ok
        // false and ends as no HTTP.
        status_ = statusLine.size() >= 2 && statusLine[0].startsWith("HTTP/1.")
                      ? statusLine[1].toInt(&ok)
                      : 0;
        if (!ok || status_ < 100 || status_ > 999) {
            notHttp();
            return false;
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            if (lines[i].left(colon).trimmed().toLower() != "content-length") continue;
            // The value must be a whole number: "12" is taken, but "12abc" fails the conversion
            // and ends the exchange.
            contentLength_ = lines[i].mid(colon + 1).trimmed().toLongLong(&ok);
            if (!ok || contentLength_ < 0) {
                notHttp();
                return false;
            }
        }
        // Skips the four bytes of the blank line: when it is found at 40, the body starts at 44.
        // read() and closed() use bodyAt_ only once headParsed_ is set.
        bodyAt_ = end + 4;
        headParsed_ = true;
        return true;
    }

    void notHttp() {
        finish(HttpResponse::failed(HttpFailure::Other, QStringLiteral("The answer wasn't HTTP.")));
    }

    // The server closed: an answer without a length ends here.
    void closed() {
        if (finished_) return;
        // Takes what the socket still holds, since the last bytes and the close may come together.
        received_ += socket_.readAll();
        if (headParsed_ && contentLength_ < 0) {
            finish(HttpResponse::answer(status_, received_.mid(bodyAt_)));
            return;
        }
        // Lets an answer completed by those last bytes finish normally. One that stays short, say
        // 80 of 100 announced bytes, becomes an error below instead of being passed on as whole.
        if (headParsed_) read();
        if (!finished_)
            finish(HttpResponse::failed(HttpFailure::CannotConnect,
                                        QStringLiteral("The server closed the connection.")));
    }

    void failed(QAbstractSocket::SocketError error) {
        // A close by the server is also reported as an error; it is left to closed(), which can
        // still turn it into a complete answer.
        if (finished_ || error == QAbstractSocket::RemoteHostClosedError) return;
        finish(HttpResponse::failed(error == QAbstractSocket::ConnectionRefusedError
                                        ? HttpFailure::CannotConnect
                                        : HttpFailure::Other,
                                    socket_.errorString()));
    }

    void finish(const HttpResponse& response) {
        if (finished_) return;
        // Set before the abort below, which makes the socket signal its disconnection at once and
        // so calls closed() from within this method.
        finished_ = true;
        deadline_.stop();
        acceptPoll_.stop();
        socket_.abort();
        if (!hasOwner_ || owner_) done_(response);
        // Deletion waits for the event loop because this usually runs inside a signal of the
        // socket or a timer that this object owns.
        deleteLater();
    }

    // Answered later, as every request is.
    void finishLater(HttpResponse response) {
        // The timer is tied to this object, so the answer is dropped if the exchange is destroyed
        // first.
        QTimer::singleShot(0, this, [this, response = std::move(response)] { finish(response); });
    }

    HttpRequest request_;
    LoopbackHttpClient::PeerCheck check_;
    QPointer<QObject> owner_;
    // Tells a request sent without an owner, which is still answered, from one whose owner has
    // since been destroyed; owner_ is null in both cases.
    bool hasOwner_;
    HttpClient::Completion done_;
    QTcpSocket socket_;
    QTimer deadline_;
    QTimer acceptPoll_;
    std::chrono::milliseconds acceptWait_ = kFirstAcceptLook;
    quint16 port_ = 0;
    QByteArray received_;
    bool headParsed_ = false;
    int status_ = 0;
    // Stays at -1 until the head announces a length, so that an announced 0 can be told from none.
    qint64 contentLength_ = -1;
    qsizetype bodyAt_ = 0;
    bool finished_ = false;
};

}  // namespace

LoopbackHttpClient::LoopbackHttpClient(PeerCheck check) : check_(std::move(check)) {}

// The exchange keeps its own copies of the request and the check, so it doesn't refer back to this
// client once started.
void LoopbackHttpClient::send(const HttpRequest& request, QObject* owner, Completion done) {
    (new Exchange(request, check_, owner, std::move(done)))->start();
}

}  // namespace talvane

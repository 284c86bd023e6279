/*
 * Runs on the event loop of the thread that owns it, so a test must keep that loop turning while
 * its client waits. Each connection gets its own buffer, which grows until the headers and the
 * announced body are complete; then the request is recorded, the handler is called and its answer
 * is written before the connection closes.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: it records each request and
// answers with what the test's handler returns. One request per connection.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <vector>

namespace talvane::testing {

struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Ignores case in the name and returns the first match, or an empty array if there is none.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
        return {};
    }
};

struct CannedResponse {
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    bool neverAnswer = false;

    static CannedResponse with(int status, QByteArray body = {}) {
        CannedResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static CannedResponse redirect(QByteArray location) {
        CannedResponse r = with(302);
        r.headers.emplace_back("Location", std::move(location));
        return r;
    }
    // Leaves the client waiting on an open connection, as a test of timeouts needs.
    static CannedResponse silence() {
        CannedResponse r;
        r.neverAnswer = true;
        return r;
    }
};

class LocalHttpServer : public QObject {
  public:
    // On `port` of 127.0.0.1; 0 lets the system choose.
    explicit LocalHttpServer(std::function<CannedResponse(const ReceivedRequest&)> handler,
                             quint16 port = 0)
        : handler_(std::move(handler)) {
        // A failure to listen, such as a port already in use, shows only through listening().
        server_.listen(QHostAddress::LocalHost, port);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
    }

    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QByteArray base() const { return "http://127.0.0.1:" + QByteArray::number(port()); }
    std::vector<ReceivedRequest> received;

  private:
    void serve(QTcpSocket* socket) {
        // Shared with the handler below, because a request may arrive in several pieces and must
        // outlive each call.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // The headers aren't complete yet; the next piece starts the parse again from the
            // beginning.
            if (end < 0) return;
            ReceivedRequest request;
            // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.front().trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                QByteArray name = lines[i].left(colon).trimmed();
                QByteArray value = lines[i].mid(colon + 1).trimmed();
                if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
                request.headers.emplace_back(std::move(name), std::move(value));
            }
            // The 4 is the blank line's "\r\n\r\n": with `end` at 60 and a length of 10, 74 bytes
            // must be there.
            if (buffer->size() < end + 4 + length) return;
            request.body = buffer->mid(end + 4, length);
            // Emptied so that later bytes on this connection don't bring the same request up
            // again.
            buffer->clear();
            // Recorded before the handler runs, so the handler can count the present request in
            // `received`.
            received.push_back(request);
            const CannedResponse response = handler_(request);
            if (response.neverAnswer) return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
            for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
            out += "Content-Length: " + QByteArray::number(response.body.size()) +
                   "\r\nConnection: close\r\n\r\n" + response.body;
            socket->write(out);
            // Closes only after the bytes still waiting have been written.
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    std::function<CannedResponse(const ReceivedRequest&)> handler_;
};

}  // namespace talvane::testing

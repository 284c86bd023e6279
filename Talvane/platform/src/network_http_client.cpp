#include "platform/network_http_client.hpp"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace talvane {
namespace {

HttpFailure failureOf(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:  // the transfer timeout aborts this way
            return HttpFailure::TimedOut;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            return HttpFailure::CannotConnect;
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
            return HttpFailure::Offline;
        case QNetworkReply::SslHandshakeFailedError:
            return HttpFailure::Tls;
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError:
            return HttpFailure::Refused;
        default:
            return HttpFailure::Other;
    }
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The local media server is always reached directly, whatever proxy the desktop sets.
class LoopbackDirectProxyFactory final : public QNetworkProxyFactory {
  public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        const QString host = query.peerHostName();
        if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

}  // namespace

NetworkHttpClient::NetworkHttpClient() {
    manager_.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    manager_.setProxyFactory(new LoopbackDirectProxyFactory);
}

void NetworkHttpClient::send(const HttpRequest& request, QObject* owner, Completion done) {
    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    qrequest.setMaximumRedirectsAllowed(5);

    QNetworkReply* reply =
        manager_.sendCustomRequest(qrequest, request.method, request.body);
    const QUrl origin = request.url;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, origin](const QUrl& to) {
        if (sameOrigin(origin, reply->url().resolved(to)))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // The timeout bounds the whole exchange; Qt's own transfer timeout only bounds silence.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty("talvaneTimedOut", true);
        reply->abort();
    });
    deadline->start(request.timeout);

    const qint64 limit = request.maxBodyBytes;
    // Qt reads an answer off the network on a thread of its own as fast as it comes, whatever the
    // main thread gets round to: a bounded buffer makes it stop reading once the answer has
    // outgrown the limit, so a busy main thread cannot let an endless answer pile up meanwhile.
    reply->setReadBufferSize(limit + 1);
    const auto tooLarge = [reply] {
        reply->setProperty("talvaneTooLarge", true);
        reply->abort();
    };
    // Abandoned as soon as its announced length is too large, or as soon as more has arrived.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, tooLarge] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit) tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit, tooLarge] {
        if (reply->bytesAvailable() > limit) tooLarge();
    });

    QPointer<QObject> guard(owner);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, guard, hasOwner = owner != nullptr, done = std::move(done)] {
                         reply->deleteLater();
                         if (hasOwner && !guard) return;
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         if (reply->property("talvaneTimedOut").toBool()) {
                             done(HttpResponse::failed(HttpFailure::TimedOut,
                                                       QStringLiteral("The request timed out.")));
                         } else if (reply->property("talvaneTooLarge").toBool()) {
                             const QVariant length =
                                 reply->header(QNetworkRequest::ContentLengthHeader);
                             done(HttpResponse::tooLarge(
                                 length.isValid() ? std::optional(length.toLongLong())
                                                  : std::nullopt));
                         } else if (status > 0) {
                             done(HttpResponse::answer(status, reply->readAll()));
                         } else {
                             done(HttpResponse::failed(failureOf(reply->error()),
                                                       reply->errorString()));
                         }
                     });
}

}  // namespace talvane

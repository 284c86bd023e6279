/*
 * Builds each HTTP request to the local media server and hands it to the shared client. The
 * operator's commands reduce to a path and an optional role and meet in `command`, while `status`
 * and `put` fill in their own requests. Nothing is remembered between calls, so they need no
 * order, but the client must outlive every copy that still sends.
 */
#include "server/local_server.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace talvane {

namespace {

QString resourcePath(LocalServer::Resource resource) {
    switch (resource) {
        case LocalServer::Resource::Config:
            return QStringLiteral("/config");
        case LocalServer::Resource::Auth:
            return QStringLiteral("/auth");
        case LocalServer::Resource::Relay:
            return QStringLiteral("/relay");
    }
    // Reached only with a value outside the enum; the URL would then be the bare host and port.
    return {};
}

// The body stays empty for the caller to fill, and no answer limit is set here, unlike in
// `status`.
HttpRequest jsonRequest(QByteArray method, QUrl url, LocalServer::Timeout timeout) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", "application/json");
    request.timeout = timeout;
    return request;
}

}  // namespace

LocalServer::LocalServer(HttpClient& http, quint16 port) : http_(&http), port_(port) {}

QString LocalServer::address() const {
    return QStringLiteral("127.0.0.1:") + QString::number(port_);
}

// The path is appended as it is: without its leading "/", "status" would run into the port as
// "7700status".
QUrl LocalServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://") + address() + path);
}

void LocalServer::status(QObject* owner, Timeout timeout, Completion done) const {
    HttpRequest request;
    request.method = "GET";
    request.url = url(QStringLiteral("/status"));
    request.timeout = timeout;
    request.maxBodyBytes = kLongestStatus;
    http_->send(request, owner, std::move(done));
}

void LocalServer::put(Resource resource, const QByteArray& body, QObject* owner, Timeout timeout,
                      Completion done) const {
    HttpRequest request = jsonRequest("PUT", url(resourcePath(resource)), timeout);
    request.body = body;
    http_->send(request, owner, std::move(done));
}

void LocalServer::command(const QString& path, const std::optional<QString>& role, QObject* owner,
                          Timeout timeout, Completion done) const {
    HttpRequest request = jsonRequest("POST", url(path), timeout);
    // An absent role sends an empty body; an empty role string is still a role and sends
    // {"role":""}.
    if (role) {
        // toStdString() always gives whole UTF-8; the handler only keeps dump() from throwing.
        const nlohmann::json body{{"role", role->toStdString()}};
        // The indent of -1 keeps the JSON on one line, such as {"role":"Camera"}.
        request.body = QByteArray::fromStdString(
            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    http_->send(request, owner, std::move(done));
}

// Request 42 posts to "/requests/42/approve". Only the number enters the path, so a role with
// spaces or slashes needs no URL escaping.
void LocalServer::approveRequest(std::uint64_t requestId, const QString& role, QObject* owner,
                                 Timeout timeout, Completion done) const {
    command("/requests/" + QString::number(requestId) + "/approve", role, owner, timeout,
            std::move(done));
}

void LocalServer::declineRequest(std::uint64_t requestId, QObject* owner, Timeout timeout,
                                 Completion done) const {
    command("/requests/" + QString::number(requestId) + "/decline", std::nullopt, owner, timeout,
            std::move(done));
}

void LocalServer::moveStation(std::uint32_t stationId, const QString& role, QObject* owner,
                              Timeout timeout, Completion done) const {
    command("/stations/" + QString::number(stationId) + "/move", role, owner, timeout,
            std::move(done));
}

void LocalServer::removeStation(std::uint32_t stationId, QObject* owner, Timeout timeout,
                                Completion done) const {
    command("/stations/" + QString::number(stationId) + "/remove", std::nullopt, owner, timeout,
            std::move(done));
}

}  // namespace talvane

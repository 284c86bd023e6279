#pragma once

// The media server this application launches, on this computer, and the one place that knows
// where its local HTTP interface listens. Every request to it is addressed here, to 127.0.0.1 and
// its port, so settings that travel in the clear never leave this computer.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/http_client.hpp"

namespace talvane {

class LocalServer {
  public:
    static constexpr quint16 defaultPort = 7700;
    // Longest status document taken; a running server with hundreds of stations sends a few
    // hundred kilobytes, and a larger answer is refused before it is held or read.
    static constexpr qint64 kLongestStatus = 1024 * 1024;

    // The settings a running server takes with a PUT (and reads from its files at start).
    enum class Resource { Config, Auth, Relay };

    using Completion = HttpClient::Completion;
    using Timeout = std::chrono::milliseconds;

    explicit LocalServer(HttpClient& http, quint16 port = defaultPort);

    quint16 port() const { return port_; }
    // "127.0.0.1:7700": where stations and program feeds join.
    QString address() const;

    // Each request runs `done` as HttpClient::send does: once, later, not after `owner` is gone.
    void status(QObject* owner, Timeout timeout, Completion done) const;
    void put(Resource resource, const QByteArray& body, QObject* owner, Timeout timeout,
             Completion done) const;

    // The operator's commands; a role goes in the body as {"role": …}.
    void approveRequest(std::uint64_t requestId, const QString& role, QObject* owner,
                        Timeout timeout, Completion done) const;
    void declineRequest(std::uint64_t requestId, QObject* owner, Timeout timeout,
                        Completion done) const;
    void moveStation(std::uint32_t stationId, const QString& role, QObject* owner, Timeout timeout,
                     Completion done) const;
    void removeStation(std::uint32_t stationId, QObject* owner, Timeout timeout,
                       Completion done) const;

  private:
    // "http://127.0.0.1:7700<path>", `path` beginning with "/".
    QUrl url(const QString& path) const;
    void command(const QString& path, const std::optional<QString>& role, QObject* owner,
                 Timeout timeout, Completion done) const;

    HttpClient* http_;  // a pointer, so that a LocalServer copies like the value it is
    quint16 port_;
};

}  // namespace talvane

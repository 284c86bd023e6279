#pragma once

// The seam for every HTTP request the application makes: status polls and commands to the local
// media server, and calls to the organisation service. Completions come back on the main thread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace talvane {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{2000};
    // A larger answer (as announced, or as it arrives) is abandoned and reported as too large, so
    // that no answer can take more memory than this.
    static constexpr qint64 kDefaultMaxBodyBytes = 4 * 1024 * 1024;
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;

    bool operator==(const HttpRequest&) const = default;
};

// Why a request got no HTTP answer at all.
enum class HttpFailure {
    TimedOut,
    CannotConnect,  // refused, unreachable, host not found
    Offline,        // no network at all
    Tls,            // certificate or handshake failure
    Refused,        // the client refused it before sending (bad scheme, redirect to another origin)
    Unchecked,      // not sent: who would receive it couldn't be checked
    TooLarge,       // the answer was larger than the request takes (`HttpResponse::announcedBytes`)
    Other,
};

struct HttpResponse {
    // Set when no HTTP answer arrived; `status` and `body` are then empty.
    std::optional<HttpFailure> failure;
    QString failureText;
    int status = 0;
    QByteArray body;
    // For TooLarge: the answer's length as its head announced it; absent when it announced none.
    std::optional<qint64> announcedBytes;

    bool succeeded() const { return !failure && status >= 200 && status < 300; }
    bool operator==(const HttpResponse&) const = default;

    static HttpResponse answer(int status, QByteArray body = {}) {
        HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static HttpResponse failed(HttpFailure kind, QString text) {
        HttpResponse r;
        r.failure = kind;
        r.failureText = std::move(text);
        return r;
    }
    static HttpResponse tooLarge(std::optional<qint64> announcedBytes) {
        HttpResponse r = failed(HttpFailure::TooLarge, QStringLiteral("The answer was too large."));
        r.announcedBytes = announcedBytes;
        return r;
    }
};

class HttpClient {
  public:
    using Completion = std::function<void(const HttpResponse&)>;
    virtual ~HttpClient() = default;

    // Sends `request`. `done` runs once, later, on the thread that called (never inside this
    // call), and not at all when `owner` is destroyed first.
    virtual void send(const HttpRequest& request, QObject* owner, Completion done) = 0;
};

}  // namespace talvane

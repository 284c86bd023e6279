#pragma once

// A scripted HTTP client for tests: it records every request and answers when the test says so,
// or through a responder. Answers are delivered from the event loop, as real ones are.

#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "platform/http_client.hpp"

namespace talvane::testing {

class FakeHttpClient final : public HttpClient {
  public:
    struct Pending {
        HttpRequest request;
        QPointer<QObject> owner;
        bool hasOwner = false;
        Completion done;
    };

    // When set, every request is answered with what it returns, on the next event-loop turn.
    std::function<HttpResponse(const HttpRequest&)> responder;

    void send(const HttpRequest& request, QObject* owner, Completion done) override {
        sent.push_back(request);
        Pending p{request, owner, owner != nullptr, std::move(done)};
        if (responder) {
            HttpResponse response = responder(request);
            QTimer::singleShot(0, [p = std::move(p), response]() mutable { deliver(p, response); });
        } else {
            pending.push_back(std::move(p));
        }
    }

    // Answers the oldest unanswered request.
    void answerNext(const HttpResponse& response) {
        Pending p = std::move(pending.front());
        pending.pop_front();
        deliver(p, response);
    }

    std::vector<HttpRequest> sent;
    std::deque<Pending> pending;

  private:
    static void deliver(Pending& p, const HttpResponse& response) {
        if (p.hasOwner && !p.owner) return;
        p.done(response);
    }
};

}  // namespace talvane::testing

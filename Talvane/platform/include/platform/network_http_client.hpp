#pragma once

// The real HTTP client, on Qt's network stack. Redirects are followed only within the request's
// own origin, so headers meant for one host never reach another.

#include <QNetworkAccessManager>

#include "platform/http_client.hpp"

namespace talvane {

class NetworkHttpClient final : public HttpClient {
  public:
    NetworkHttpClient();
    void send(const HttpRequest& request, QObject* owner, Completion done) override;

  private:
    QNetworkAccessManager manager_;
};

}  // namespace talvane

#pragma once

// The photos of the people the windows show, fetched over HTTP(S) with a deadline and a size cap.
// A photo is the address a station reports; only addresses that the protocol's face rule accepts
// are fetched, so a crew member cannot make this computer read a file or run a script.

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace talvane {

class HttpClient;

class AvatarPhotos {
  public:
    explicit AvatarPhotos(HttpClient& http) : http_(http) {}

    // `done` gets the photo, or a null image when the address is refused (at once) or the fetch
    // fails; it never runs after `owner` died.
    void load(const QString& photo, QObject* owner, std::function<void(const QImage&)> done);

    // The address to fetch: http or https, of bounded length, with a host; nothing otherwise.
    static std::optional<QUrl> usableUrl(const QString& photo);

  private:
    HttpClient& http_;
};

}  // namespace talvane

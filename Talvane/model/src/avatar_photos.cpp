/*
 * Turns a person's photo address into an image: the address is vetted first, then fetched under a
 * time and size limit, and a null image stands for failure.
 */
#include "model/avatar_photos.hpp"

#include <chrono>

#include "platform/http_client.hpp"
#include "proto/records.hpp"

namespace talvane {

namespace {
constexpr qint64 maxPhotoBytes = 4 * 1024 * 1024;
}  // namespace

std::optional<QUrl> AvatarPhotos::usableUrl(const QString& photo) {
    proto::Face face{photo.toStdString(), std::nullopt};
    if (!std::move(face).checked().photo) return std::nullopt;
    const QUrl url(photo, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

void AvatarPhotos::load(const QString& photo, QObject* owner,
                        std::function<void(const QImage&)> done) {
    const std::optional<QUrl> url = usableUrl(photo);
    if (!url) {
        // Here done runs before load returns, so the caller must be ready for it.
        done(QImage());
        return;
    }
    HttpRequest request;
    request.url = *url;
    request.timeout = std::chrono::seconds(10);
    request.maxBodyBytes = maxPhotoBytes;
    http_.send(request, owner, [done = std::move(done)](const HttpResponse& response) {
        done(response.succeeded() ? QImage::fromData(response.body) : QImage());
    });
}

}  // namespace talvane

// Which photo addresses are fetched, and how a fetch's answer becomes the avatar's image.

#include "model/avatar_photos.hpp"

#include <gtest/gtest.h>

#include <QBuffer>

#include "platform/fake_http_client.hpp"
#include "platform/qt_print.hpp"

namespace talvane {
namespace {

using testing::FakeHttpClient;

TEST(AvatarPhotos, OnlyWebAddressesThatTheFaceRuleAcceptsAreFetched) {
    const struct {
        QString photo;
        bool fetched;
    } cases[] = {
        {"https://example.invalid/a.png", true},
        {"http://example.invalid/a.png", true},
        {"HTTPS://example.invalid/a.png", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
        {"https://", false},
        {"https://example.invalid/" + QString(4096, 'a'), false},
    };
    for (const auto& c : cases) {
        FakeHttpClient http;
        AvatarPhotos photos(http);
        bool answered = false;
        // Starts as a real 1x1 image, so the null check below can pass only if the callback
        // delivered a null image.
        QImage got(1, 1, QImage::Format_RGB32);
        photos.load(c.photo, nullptr, [&](const QImage& image) {
            answered = true;
            got = image;
        });
        EXPECT_EQ(http.sent.size(), c.fetched ? 1u : 0u) << c.photo.left(40).toStdString();
        if (c.fetched) {
            EXPECT_EQ(http.sent[0].url, QUrl(c.photo));
            // The size limit of 4 MiB (4194304 bytes) travels with the request itself.
            EXPECT_EQ(http.sent[0].maxBodyBytes, 4 * 1024 * 1024);
        } else {
            // Refused at once, as a failure: the initials stay.
            EXPECT_TRUE(answered);
            EXPECT_TRUE(got.isNull());
        }
    }
}

TEST(AvatarPhotos, AnAnswerBecomesTheImageAndAFailureANullOne) {
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    FakeHttpClient http;
    AvatarPhotos photos(http);
    std::vector<QImage> images;
    // The same address is loaded three times, and each load must get its own callback: repeats are
    // not merged.
    for (int i = 0; i < 3; ++i)
        photos.load("https://example.invalid/p.png", nullptr,
                    [&](const QImage& image) { images.push_back(image); });
    http.answerNext(HttpResponse::answer(200, png));
    http.answerNext(HttpResponse::answer(200, "not an image"));
    http.answerNext(HttpResponse::failed(HttpFailure::CannotConnect, "Connection refused"));
    // Stops the test here on a wrong count, since the indexing below would otherwise run past the
    // end.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].size(), QSize(4, 4));
    EXPECT_TRUE(images[1].isNull());
    EXPECT_TRUE(images[2].isNull());
}

}  // namespace
}  // namespace talvane

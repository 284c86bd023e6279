#pragma once

// A person's round avatar: their initials on their colour, with their photo laid over it once it
// has arrived. The photo comes through a loader the application installs once; without one, or
// while it loads, or when it fails, the initials stay.

#include <QColor>
#include <QImage>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

namespace talvane {

class HttpClient;

// The avatar colour from "#RRGGBB" (any number of "#" at either end, any case; of eight digits
// the last six count), or none for an empty text, no hexadecimal number, or one beyond 32 bits.
std::optional<QColor> avatarColor(const std::optional<QString>& text);

// Loads avatar photos. `done` gets a null image on any failure and never runs after `owner` died.
class AvatarPhotoLoader {
  public:
    virtual ~AvatarPhotoLoader() = default;
    virtual void load(const QUrl& url, QObject* owner, std::function<void(const QImage&)> done) = 0;
};

// Fetches photos over HTTP(S) with a deadline and a size cap.
class HttpAvatarPhotoLoader final : public AvatarPhotoLoader {
  public:
    explicit HttpAvatarPhotoLoader(HttpClient& http) : http_(http) {}
    void load(const QUrl& url, QObject* owner, std::function<void(const QImage&)> done) override;

  private:
    HttpClient& http_;
};

class PersonAvatar : public QWidget {
    Q_OBJECT
  public:
    PersonAvatar(QString name, std::optional<QString> photo, std::optional<QString> color, qreal size,
                 QWidget* parent = nullptr);
    void set(const QString& name, const std::optional<QString>& photo, const std::optional<QString>& color);

    // The loader every avatar uses; the application sets it once at start (none: no photos).
    static void setPhotoLoader(AvatarPhotoLoader* loader);

    bool hasPhoto() const { return !photo_.isNull(); }
    QString shownInitials() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void loadPhoto();

    QString name_;
    std::optional<QString> photoUrl_;
    std::optional<QString> color_;
    qreal size_;
    QImage photo_;
    QObject* pendingLoad_ = nullptr;
};

}  // namespace talvane

#pragma once

// A person's round avatar: their initials on their colour, with their photo laid over it once it
// has arrived. The photo comes through a loader the application installs once; without one, or
// while it loads, or when it fails or is refused, the initials stay.

#include <QColor>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>

namespace talvane {

// The avatar colour from "#RRGGBB" (any number of "#" at either end, any case; of eight digits
// the last six count), or none for an empty text, no hexadecimal number, or one beyond 32 bits.
std::optional<QColor> avatarColor(const std::optional<QString>& text);

// Avatar initials: "Main Campus" -> "MC", "alex" -> "AL", "" -> "".
QString initials(const QString& name);

// Loads the photo a station reports (its address, as the station wrote it). `done` gets a null
// image on any failure and never runs after `owner` died.
using AvatarPhotoLoader =
    std::function<void(const QString& photo, QObject* owner, std::function<void(const QImage&)> done)>;

class PersonAvatar : public QWidget {
    Q_OBJECT
  public:
    PersonAvatar(QString name, std::optional<QString> photo, std::optional<QString> color, qreal size,
                 QWidget* parent = nullptr);
    void set(const QString& name, const std::optional<QString>& photo, const std::optional<QString>& color);

    // The loader every avatar uses; the application sets it once at start (none: no photos).
    static void setPhotoLoader(AvatarPhotoLoader loader);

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

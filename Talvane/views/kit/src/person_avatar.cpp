/*
 * Draws a round avatar: a coloured disc with initials, covered by a photo once one has arrived.
 * Photos come through a single loader shared by all avatars, which has to be set before an avatar
 * is given its address, because a skipped load is not tried again by itself. pendingLoad_ stands
 * for the request under way, and deleting it makes a late answer harmless.
 */
#include "kit/person_avatar.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "kit/palette.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

AvatarPhotoLoader& photoLoader() {
    static AvatarPhotoLoader loader;
    return loader;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

}  // namespace

// Reads hexadecimal digits after stripping # from both ends; other characters, no digits or a
// value above 32 bits give no colour. The top byte of an eight-digit value is dropped: "#FF1E5BD0"
// gives 0x1E5BD0.
std::optional<QColor> avatarColor(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    qsizetype begin = 0;
    qsizetype end = text->size();
    while (begin < end && text->at(begin) == QLatin1Char('#')) ++begin;
    while (end > begin && text->at(end - 1) == QLatin1Char('#')) --end;
    if (begin == end) return std::nullopt;
    quint64 value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text->at(i);
        if (!isHexDigit(c)) return std::nullopt;
        value = value * 16 + static_cast<quint64>(QString(c).toUInt(nullptr, 16));
        // Tested after each digit, so even a very long text cannot overflow the 64-bit value.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return QColor::fromRgb(static_cast<QRgb>(value & 0xFFFFFF));
}

QString initials(const QString& name) {
    // First `count` user-perceived characters of `text`.
    const auto leading = [](const QString& text, int count) {
        // Walks by grapheme, so a letter with combining marks or a joined emoji is not cut apart.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype end = 0;
        for (int i = 0; i < count; ++i) {
            const qsizetype next = finder.toNextBoundary();
            if (next < 0) break;
            end = next;
        }
        return text.left(end);
    };
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    // "red green blue" gives "RG", while the single word "red" gives "RE".
    if (words.size() < 2) return leading(name, 2).toUpper();
    return (leading(words[0], 1) + leading(words[1], 1)).toUpper();
}

PersonAvatar::PersonAvatar(QString name, std::optional<QString> photo, std::optional<QString> color, qreal size,
                           QWidget* parent)
    : QWidget(parent), name_(std::move(name)), photoUrl_(std::move(photo)), color_(std::move(color)), size_(size) {
    setFixedSize(qRound(size), qRound(size));
    // Decoration only: the name is always beside it.
    setAccessibleName(QString());
    loadPhoto();
}

void PersonAvatar::setPhotoLoader(AvatarPhotoLoader loader) { photoLoader() = std::move(loader); }

void PersonAvatar::set(const QString& name, const std::optional<QString>& photo, const std::optional<QString>& color) {
    const bool photoChanged = photo != photoUrl_;
    if (name == name_ && !photoChanged && color == color_) return;
    name_ = name;
    color_ = color;
    if (photoChanged) {
        photoUrl_ = photo;
        // Drops the old picture at once, so the initials show until the new one is there.
        photo_ = QImage();
        loadPhoto();
    }
    update();
}

QString PersonAvatar::shownInitials() const { return initials(name_); }

void PersonAvatar::loadPhoto() {
    // The callback's QPointer turns null with this object. As a child of the avatar it also dies
    // with it, so the callback doesn't touch a destroyed avatar.
    delete pendingLoad_;  // an answer for the old address is dropped
    pendingLoad_ = nullptr;
    if (!photoUrl_ || photoUrl_->isEmpty() || !photoLoader()) return;
    pendingLoad_ = new QObject(this);
    QPointer<QObject> token = pendingLoad_;
    photoLoader()(*photoUrl_, pendingLoad_, [this, token](const QImage& image) {
        if (!token) return;
        // Cleared before the token goes, so that a later loadPhoto doesn't delete it a second
        // time.
        pendingLoad_ = nullptr;
        token->deleteLater();
        // A failed load leaves the initials in place.
        if (image.isNull()) return;
        photo_ = image;
        update();
    });
}

void PersonAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, size_, size_);
    const auto color = avatarColor(color_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color ? *color : Palette::accentSoft());
    painter.drawEllipse(circle);

    painter.setFont(Typeface::sans(0.38 * size_, QFont::DemiBold));
    painter.setPen(color ? QColor(Qt::white) : Palette::ink());
    painter.drawText(circle, Qt::AlignCenter, shownInitials());

    if (!photo_.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        // Scales until the shorter side fills the circle and centres the rest: a 200 by 100 photo
        // at size 40 becomes 80 by 40 and is drawn from x = -20.
        const QImage filled = photo_.scaled(circle.size().toSize(), Qt::KeepAspectRatioByExpanding,
                                            Qt::SmoothTransformation);
        const QPointF origin((size_ - filled.width()) / 2, (size_ - filled.height()) / 2);
        painter.drawImage(origin, filled);
    }
}

}  // namespace talvane

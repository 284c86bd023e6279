/*
 * Paints three small widgets by hand: a capsule with a text and an optional dot, a plain dot, and
 * a line of capitals with an optional number before it. Size hints and painting measure with the
 * same font helpers and the same gap, so a change in one must be made in the other. The setters
 * return early when nothing changed; otherwise they store the values, ask for a new layout where
 * the size can differ, and schedule a repaint. Shades are resolved while painting, not when they
 * are set.
 */
#include "kit/chip.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "kit/palette.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

constexpr qreal gap = 6;

QFont chipFont() {
    QFont font = Typeface::mono(11, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return font;
}

QFont eyebrowFont() {
    QFont font = Typeface::mono(12, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.7);
    return font;
}

}  // namespace

Chip::Chip(QString text, Shade fill, Shade foreground, bool dot, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), fill_(fill), foreground_(foreground), dot_(dot) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void Chip::set(const QString& text, const Shade& fill, const Shade& foreground, bool dot) {
    if (text == text_ && fill == fill_ && foreground == foreground_ && dot == dot_) return;
    // Compared before the members are overwritten. Only the text and the dot count towards the
    // width, so a change of colour repaints without a new layout.
    const bool resized = text != text_ || dot != dot_;
    text_ = text;
    fill_ = fill;
    foreground_ = foreground;
    dot_ = dot;
    setAccessibleName(text_);
    if (resized) updateGeometry();
    update();
}

QSize Chip::sizeHint() const {
    const qreal textWidth = QFontMetricsF(chipFont()).horizontalAdvance(shownText());
    // The 20 is 10 at each end. With a dot and a text 40.3 wide, 20 + 12 + 40.3 = 72.3 rounds to
    // 72, and the extra pixel makes 73, so rounding down cannot cut the last letter.
    return QSizeF(20 + (dot_ ? 6 + gap : 0) + textWidth, 24).toSize() + QSize(1, 0);
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // A radius of half the height turns both ends into half circles.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, fill_.resolved());
    qreal x = 10;
    if (dot_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(foreground_.resolved());
        painter.drawEllipse(QRectF(x, (height() - 6) / 2.0, 6, 6));
        // The text now starts at 10 + 6 + 6 = 22, matching the width the size hint reserves.
        x += 6 + gap;
    }
    painter.setFont(chipFont());
    painter.setPen(foreground_.resolved());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

StatusDot::StatusDot(Shade color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(8, 8);
}

void StatusDot::setColor(const Shade& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_.resolved());
    painter.drawEllipse(QRectF(0, 0, 8, 8));
}

Eyebrow::Eyebrow(std::optional<QString> number, QString text, QWidget* parent)
    : QWidget(parent), number_(std::move(number)), text_(std::move(text)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void Eyebrow::set(const std::optional<QString>& number, const QString& text) {
    if (number == number_ && text == text_) return;
    number_ = number;
    text_ = text;
    setAccessibleName(text_);
    updateGeometry();
    update();
}

QSize Eyebrow::sizeHint() const {
    const QFontMetricsF metrics(eyebrowFont());
    // Measured in capitals because it is painted so; the accessible name keeps the text as given.
    qreal width = metrics.horizontalAdvance(text_.toUpper());
    if (number_) width += metrics.horizontalAdvance(*number_) + gap + metrics.horizontalAdvance("/") + gap;
    return QSizeF(width + 1, metrics.height()).toSize();
}

QSize Eyebrow::minimumSizeHint() const {
    const QFontMetricsF metrics(eyebrowFont());
    qreal width = metrics.horizontalAdvance(QStringLiteral("W\u2026"));
    if (number_) width += metrics.horizontalAdvance(*number_) + gap + metrics.horizontalAdvance("/") + gap;
    // Room for one wide letter and the ellipsis. The bound keeps a very short text from having a
    // minimum larger than its size hint.
    return QSizeF(std::min<qreal>(width, sizeHint().width()), metrics.height()).toSize();
}

void Eyebrow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = eyebrowFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    qreal x = 0;
    // Each call moves `x` past its text and the gap, so the pieces must be drawn in reading order.
    // The title, drawn last, is cut to the width that remains.
    auto draw = [&](const QString& text, const QColor& color) {
        painter.setPen(color);
        const qreal w = metrics.horizontalAdvance(text);
        painter.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        x += w + gap;
    };
    if (number_) {
        draw(*number_, Palette::accentText());
        draw(QStringLiteral("/"), Palette::inkSecondary());
    }
    draw(metrics.elidedText(text_.toUpper(), Qt::ElideRight, width() - x), Palette::inkSecondary());
}

}  // namespace talvane

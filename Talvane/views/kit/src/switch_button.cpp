/*
 * Draws a checkable button as a switch, with its title on the left and a capsule track with a
 * round knob at the right end. The checked state alone decides the fill and the side the knob is
 * on, so a toggle needs no more than a repaint. trackRect is the one place that positions the
 * track, and the knob and focus ring are measured from it.
 */
#include "kit/switch_button.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "kit/palette.hpp"

namespace talvane {
namespace {

constexpr qreal titleGap = 8;
constexpr qreal knobInset = 2;

}  // namespace

SwitchButton::SwitchButton(const QString& title, QWidget* parent) : WithFocusRing(title, parent) {
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was (in the director window, Space keeps
    // talking instead of flipping the switch); Tab still reaches it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const qreal titleWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + titleGap;
    // The extra 1 gives half a pixel on each side of the track, as trackRect expects, and the 2
    // leaves a pixel above and below.
    return QSizeF(titleWidth + trackWidth + 1, qMax<qreal>(trackHeight + 2, metrics.height()))
        .toSize();
}

QRectF SwitchButton::trackRect() const {
    return {width() - trackWidth - 0.5, (height() - trackHeight) / 2.0, qreal(trackWidth),
            qreal(trackHeight)};
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        // The title ends a gap before the track and is elided when a layout makes the switch
        // narrower than its hint.
        const QRectF titleArea(0, 0, width() - trackWidth - titleGap, height());
        painter.drawText(
            titleArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, titleArea.width()));
    }
    const QRectF track = trackRect();
    const bool on = isChecked();
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    QColor fill = on ? Palette::accent() : Palette::sunken();
    if (!isEnabled()) fill.setAlphaF(0.5f);
    painter.fillPath(capsule, fill);
    if (!on) {
        painter.setPen(QPen(Palette::inkTertiary(), 1));
        painter.drawPath(capsule);
    }
    const qreal knob = track.height() - 2 * knobInset;
    // QRectF::right() is the true edge, so no pixel needs adding. In a track 20 high the knob is
    // 16 across and rests 2 from the left end when off, 2 from the right when on.
    const qreal x = on ? track.right() - knobInset - knob : track.left() + knobInset;
    const QRectF knobRect(x, track.top() + knobInset, knob, knob);
    painter.setPen(Qt::NoPen);
    // A faint shadow, a little lower than the knob, which is drawn after it and covers all but its
    // lower rim.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.75));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
    if (showsFocusRing()) {
        painter.setPen(QPen(Palette::accent(), 2));
        // The brush is still white from the knob; left on, the ring would fill and hide the whole
        // switch.
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), track.height() / 2 + 2,
                                track.height() / 2 + 2);
    }
}

}  // namespace talvane

/*
 * Paints a rounded level bar that glides to each new level instead of jumping. setLevel starts a
 * short animation from the fraction now shown, and its steps store the fraction and repaint; the
 * colour follows the newest level at once.
 */
#include "kit/level_meter.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "kit/palette.hpp"

namespace talvane {

LevelMeterBar levelMeterBar(float level) {
    // Written as a negation so that NaN also gives the empty bar. A level of 1.3 gives a full red
    // bar, 0.5 a half one that is not red.
    if (!(level > 0)) return {};
    return {std::min<qreal>(level, 1.0), level > 0.95f};
}

LevelMeter::LevelMeter(qreal height, QWidget* parent) : QWidget(parent) {
    setFixedHeight(qRound(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    glide_.setDuration(80);
    glide_.setEasingCurve(QEasingCurve::Linear);
    connect(&glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownFraction_ = value.toReal();
        update();
    });
}

QSize LevelMeter::sizeHint() const { return {120, height()}; }

void LevelMeter::setLevel(float level) {
    // NaN never equals itself, so without the second test repeated NaN levels would restart the
    // glide each time.
    if (level == level_ || (std::isnan(level) && std::isnan(level_))) return;
    level_ = level;
    glide_.stop();
    glide_.setStartValue(shownFraction_);
    glide_.setEndValue(levelMeterBar(level).fraction);
    glide_.start();
    update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(track, Palette::sunken());
    if (shownFraction_ <= 0) return;
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, width() * shownFraction_, height()), radius, radius);
    painter.fillPath(bar, levelMeterBar(level_).red ? Palette::red() : Palette::green());
}

}  // namespace talvane

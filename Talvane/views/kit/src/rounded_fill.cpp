/*
 * Fills a widget's whole rectangle with a smooth rounded shape, and draws the app mark with it: a
 * fixed square in the accent colour under a white headset.
 */
#include "kit/rounded_fill.hpp"

#include <QPainter>
#include <QPainterPath>

#include "kit/palette.hpp"
#include "kit/symbols.hpp"

namespace talvane {

void paintRoundedFill(QWidget* widget, qreal radius, const QColor& colour) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget->rect()), radius, radius);
    p.fillPath(shape, colour);
}

AppMark::AppMark(int size, qreal radius, int inset, QWidget* parent)
    : QWidget(parent), radius_(radius), inset_(inset) {
    setFixedSize(size, size);
}

void AppMark::paintEvent(QPaintEvent*) {
    paintRoundedFill(this, radius_, Palette::accent());
    QPainter p(this);
    // The symbol keeps the inset on both sides: a mark of 64 with an inset of 12 gets a symbol of
    // 40.
    p.drawPixmap(QPointF(inset_, inset_),
                 symbolPixmap(QStringLiteral("headset"), Qt::white, width() - 2 * inset_, devicePixelRatioF()));
}

}  // namespace talvane

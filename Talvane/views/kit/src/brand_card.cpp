#include "kit/brand_card.hpp"

#include <QPainter>
#include <QPainterPath>

#include "kit/palette.hpp"

namespace talvane {
namespace {

constexpr qreal radius = 20;

}  // namespace

BrandCard::BrandCard(qreal padding, QWidget* parent) : QFrame(parent), content_(new QVBoxLayout(this)) {
    const int p = qRound(padding);
    content_->setContentsMargins(p, p, p, p + shadowRoom);
    content_->setSpacing(0);
    content_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Asks the style again for the card's layout footprint, now that it knows this is a card.
    setFrameStyle(QFrame::NoFrame);
}

QPainterPath BrandCard::outline() const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - shadowRoom), radius, radius);
    return shape;
}

void BrandCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = outline();
    const QRectF card = shape.boundingRect();

    // A soft shadow of black at 6 %, 2 down, spread over a few pixels.
    for (int i = 0; i < 4; ++i) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.translated(0, 2).adjusted(-i * 0.5, -i * 0.25, i * 0.5, i * 0.75), radius, radius);
        painter.fillPath(shadow, QColor(0, 0, 0, 4));
    }
    painter.fillPath(shape, Palette::surface());
    painter.setPen(QPen(Palette::line(), 1));
    painter.drawPath(shape);
}

}  // namespace talvane

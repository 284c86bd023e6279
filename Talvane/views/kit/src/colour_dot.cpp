/*
 * Fills a circle as wide as its fixed square, in a shade resolved at each paint.
 */
#include "kit/colour_dot.hpp"

#include <QPainter>

namespace talvane {

ColourDot::ColourDot(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    // Lets clicks through to the widget beneath, so the dot never takes them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ColourDot::setColour(const Shade& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void ColourDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_.resolved());
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace talvane

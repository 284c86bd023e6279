#include "kit/picker.hpp"

#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "kit/palette.hpp"

namespace talvane {

Picker::Picker(QWidget* parent) : QComboBox(parent) {}

QSize Picker::sizeHint() const {
    const QSize hint = QComboBox::sizeHint();
    return {hint.width(), std::max(hint.height(), minimumSizeHint().height())};
}

QRect Picker::textRect() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString Picker::shownText() const {
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect().width() - 2);
}

void Picker::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (!isEditable()) option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    // The kit's chevron, centred where the style keeps the arrow.
    const QRectF arrow = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    const QPointF centre = arrow.center();
    QPainterPath chevron;
    chevron.moveTo(centre + QPointF(-4, -2));
    chevron.lineTo(centre + QPointF(0, 2));
    chevron.lineTo(centre + QPointF(4, -2));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(isEnabled() ? Palette::inkSecondary() : Palette::inkTertiary(), 1.6, Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
}

}  // namespace talvane

/*
 * Draws a combo box in the kit's look and shows its items in a QMenu instead of the usual list.
 * showPopup builds a fresh menu on each call and keeps it in menu_, which hidePopup closes. A
 * chosen entry comes back through setCurrentIndex and the two activated signals. Painting leaves
 * the frame to the style, then adds the elided text and a chevron.
 */
#include "kit/picker.hpp"

#include <QMenu>
#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "kit/palette.hpp"
#include "kit/symbols.hpp"

namespace talvane {

Picker::Picker(QWidget* parent) : QComboBox(parent) {}

QSize Picker::sizeHint() const {
    const QSize hint = QComboBox::sizeHint();
    return {hint.width(), std::max(hint.height(), minimumSizeHint().height())};
}

void Picker::showPopup() {
    // The menu of an earlier call goes first, even when the picker has since been emptied and
    // shows none.
    if (menu_) menu_->deleteLater();
    if (count() == 0) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(accessibleName());
    menu->setFont(font());
    menu->setMinimumWidth(width());
    // The current item carries a tick, white while the pointer is on it; the menu then gives
    // every item the tick's room, so the texts stand in one column.
    const QIcon tick = symbolIcon(QStringLiteral("checkmark"), Palette::accent, Qt::white);
    for (int index = 0; index < count(); ++index) {
        QString title = itemText(index);
        // A menu reads a single & as a shortcut mark, so it is doubled: "R&D" is passed as "R&&D"
        // and shows as "R&D".
        QAction* action = menu->addAction(title.replace(u'&', QStringLiteral("&&")));
        if (index == currentIndex()) action->setIcon(tick);
        action->setIconVisibleInMenu(true);
        connect(action, &QAction::triggered, this, [this, index] {
            // QComboBox emits activated only for choices made in its own list, so both signals are
            // sent by hand, after the index has changed so that slots read the new one.
            setCurrentIndex(index);
            emit activated(index);
            emit textActivated(itemText(index));
        });
    }
    // value() gives null for index -1, so with nothing chosen no item starts highlighted.
    if (QAction* current = menu->actions().value(currentIndex())) menu->setActiveAction(current);
    menu_ = menu;
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

void Picker::hidePopup() {
    if (menu_) menu_->close();
    QComboBox::hidePopup();
}

QRect Picker::textRect() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString Picker::shownText() const {
    // With nothing chosen the picker shows its placeholder, which says why.
    const QString text = currentIndex() < 0 ? placeholderText() : currentText();
    return fontMetrics().elidedText(text, Qt::ElideRight, textRect().width() - 2);
}

void Picker::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // In an editable picker the line edit draws the text itself.
    if (!isEditable()) option.currentText = shownText();
    if (currentIndex() < 0) option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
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

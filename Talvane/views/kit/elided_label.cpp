/*
 * The label keeps its whole text and cuts a copy to the current width at each paint, so a resize
 * needs no extra step. A separate helper clears a scroll area's background.
 */
#include "kit/elided_label.hpp"

#include <QPainter>
#include <QScrollArea>

namespace talvane {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored keeps a long text's width out of the layout's reckoning.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    setToolTip(QString());
    update();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

void makeTransparent(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns auto-fill on for its widget, so this has to run after it;
    // without a widget the step is skipped.
    if (QWidget* content = area->widget()) content->setAutoFillBackground(false);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    area->setPalette(palette);
    area->viewport()->setPalette(palette);
}

}  // namespace talvane

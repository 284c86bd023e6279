/*
 * Makes the labels and divider lines that views use, colouring them through their palettes. The
 * helpers only configure and return the widget, so placing it is up to the caller.
 */
#include "kit/text_parts.hpp"

#include "kit/elided_label.hpp"
#include "kit/palette.hpp"

namespace talvane {

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    // Both roles must already match, because different widgets draw their text with different
    // ones.
    if (p.color(QPalette::WindowText) == colour && p.color(QPalette::Text) == colour) return;
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, since a QLabel by default guesses whether its text is rich.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

ElidedLabel* elidedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setFont(font);
    setTextColour(label, colour);
    label->setFullText(text);
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    // Without this the Window colour set below would not be painted.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, Palette::line());
    line->setPalette(p);
    return line;
}

}  // namespace talvane

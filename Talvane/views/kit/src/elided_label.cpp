/*
 * Breaks a plain text into at most a set number of lines and paints them itself, the last one cut
 * with an ellipsis. The height for a width and the painting both go through the same line
 * breaking, so the room asked for matches the lines drawn. A changed text or line limit asks for a
 * new layout as well as a repaint.
 */
#include "kit/elided_label.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace talvane {

QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines, bool elide) {
    QStringList lines;
    if (text.isEmpty() || maxLines < 1) return lines;
    const QFontMetricsF metrics(font);
    if (maxLines == 1) return {elide ? metrics.elidedText(text, Qt::ElideRight, width) : text};
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words, but splits a word that is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With three lines allowed and two already taken, the third gets everything from its start
        // to the end of the text. Without `elide` it is returned whole and may be wider than
        // `width`.
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes all that is left.
            const QString rest = text.mid(line.textStart()).trimmed();
            lines << (elide ? metrics.elidedText(rest, Qt::ElideRight, width) : rest);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The layout disregards the hinted width, so a long text cannot force its row wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    // A tooltip set for the old text goes with it; set a new one after this call.
    setToolTip(QString());
    updateGeometry();
    update();
}

void ElidedLabel::setMaximumLines(int lines) {
    if (lines == maxLines_) return;
    maxLines_ = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    // Layouts ask for heightForWidth only when the policy says so, which a single line does not
    // need.
    policy.setHeightForWidth(maxLines_ > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList ElidedLabel::shownLines() const {
    return wrappedLines(text(), font(), contentsRect().width(), maxLines_);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(text()) + m.left() + m.right() + 1, metrics.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {0, QFontMetrics(font()).height() + m.top() + m.bottom()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // An empty text gives no lines but still takes the height of one.
    const int lines = std::max(1, static_cast<int>(wrappedLines(text(), font(), width - m.left() - m.right(), maxLines_).size()));
    return lines * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const QStringList lines = shownLines();
    const int lineSpacing = QFontMetrics(font()).lineSpacing();
    const int textHeight = lineSpacing * std::max(1, static_cast<int>(lines.size()));
    int y = area.top();
    // In an area 40 high, two lines of 16 start (40 - 32) / 2 = 4 below its top.
    if (alignment() & Qt::AlignVCenter) y += (area.height() - textHeight) / 2;
    else if (alignment() & Qt::AlignBottom) y += area.height() - textHeight;
    const int horizontal = static_cast<int>(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), lineSpacing), horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += lineSpacing;
    }
}

}  // namespace talvane

/*
 * Draws the kit's buttons by hand: a filled one with an optional icon, a bare text one, a
 * disclosure one with a chevron and a symbol-only one. Each sizes itself in sizeHint with the same
 * fonts and offsets that its paintEvent uses, so the two must change together. ButtonStyle
 * supplies the filled button's font, colours and padding from its kind. They share a focus policy
 * that takes the keyboard by Tab but not by a click, and each draws its own focus ring.
 */
#include "kit/styled_button.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "kit/palette.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

constexpr qreal cornerRadius = 12;
constexpr qreal iconGap = 6;

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace

QFont ButtonStyle::labelFont() const {
    return kind == Kind::Primary ? Typeface::sans(15, QFont::DemiBold) : Typeface::sans(14, QFont::DemiBold);
}

QColor ButtonStyle::labelColor() const { return kind == Kind::Secondary ? Palette::ink() : QColor(Qt::white); }

qreal ButtonStyle::horizontalPadding() const { return kind == Kind::Primary ? 18 : 14; }

// Primary and Danger fade to 85 % while pressed, letting what lies behind show through; Secondary
// leaves the switch and changes to another solid colour instead.
QColor ButtonStyle::fill(bool pressed) const {
    switch (kind) {
        case Kind::Primary:
            return pressed ? withOpacity(Palette::accent(), 0.85) : Palette::accent();
        case Kind::Danger:
            return pressed ? withOpacity(Palette::danger(), 0.85) : Palette::danger();
        case Kind::Secondary:
            break;
    }
    return pressed ? Palette::sunken() : Palette::surface();
}

std::optional<QColor> ButtonStyle::border() const {
    if (kind == Kind::Secondary) return Palette::inkTertiary();
    return std::nullopt;
}

StyledButton::StyledButton(const QString& text, ButtonStyle style, QWidget* parent)
    : WithFocusRing(parent), style_(style) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(style_.fillsWidth() ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StyledButton::setButtonStyle(const ButtonStyle& style) {
    // An equal style returns early, so setting it repeatedly costs no new layout or repaint.
    if (style == style_) return;
    style_ = style;
    setSizePolicy(style_.fillsWidth() ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Font, padding and height all come from the style, so the parent layout has to ask for the
    // size again.
    updateGeometry();
    update();
}

// A primary button with text 80 wide and an icon of 16 asks for 80 + 2 * 18 + 16 + 6 = 138. The
// gap counts only when there is text beside the icon.
QSize StyledButton::sizeHint() const {
    const QFontMetricsF metrics(style_.labelFont());
    qreal width = metrics.horizontalAdvance(text()) + 2 * style_.horizontalPadding();
    if (!icon().isNull()) width += iconSize().width() + (text().isEmpty() ? 0 : iconGap);
    const qreal height = qMax(style_.height, metrics.height());
    return QSizeF(width, height).toSize();
}

// The minimum equals the hint, so a layout does not squeeze the button below its label, which is
// drawn without eliding.
QSize StyledButton::minimumSizeHint() const { return sizeHint(); }

void StyledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the border of width 1 falls on whole pixels and stays inside the widget; on
    // the edge itself half of it would be cut off.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, cornerRadius, cornerRadius);
    painter.fillPath(shape, style_.fill(isDown()));
    if (const auto border = style_.border()) {
        painter.setPen(QPen(*border, 1));
        painter.drawPath(shape);
    }
    if (showsFocusRing()) {
        painter.setPen(QPen(Palette::accent(), 2));
        // The ring lies one pixel further in, and its radius is smaller by one so that its corners
        // run parallel to the button's.
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }

    const QFont font = style_.labelFont();
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text());
    const bool hasIcon = !icon().isNull();
    const qreal contentWidth =
        textWidth + (hasIcon ? iconSize().width() + (text().isEmpty() ? 0 : iconGap) : 0);
    // Icon and text are centred as one group. At the hinted 138 the content is 102 wide and starts
    // at 18, the padding; a button stretched wider shares the extra room between both sides.
    qreal x = (width() - contentWidth) / 2;
    if (hasIcon) {
        const QRect iconRect(qRound(x), (height() - iconSize().height()) / 2, iconSize().width(),
                             iconSize().height());
        icon().paint(&painter, iconRect);
        x += iconSize().width() + iconGap;
    }
    painter.setFont(font);
    painter.setPen(style_.labelColor());
    // Advances are fractional, and the spare pixel keeps rounding from clipping the last letter.
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     text());
}

TextButton::TextButton(const QString& text, const QFont& font, Shade colour, QWidget* parent)
    : WithFocusRing(parent), colour_(colour) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The text is drawn centred, so the 8 leaves 4 on each side. The height is at least 28,
    // however small the font.
    return QSizeF(metrics.horizontalAdvance(text()) + 8, std::max<qreal>(28, metrics.height())).toSize();
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor ink = colour_.resolved();
    // The label itself fades while pressed, as there is no background to change.
    if (isDown()) ink.setAlphaF(0.7f);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (showsFocusRing()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::accent(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

DisclosureButton::DisclosureButton(const QString& title, const QFont& font, QWidget* parent) : WithFocusRing(parent) {
    setText(title);
    setFont(font);
    // The checked state is the open state: a click toggles it, and paintEvent turns the chevron by
    // it.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize DisclosureButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The 20 is where paintEvent starts the title, after the chevron; the 4 is room at the end.
    return QSizeF(20 + metrics.horizontalAdvance(text()) + 4, std::max<qreal>(28, metrics.height())).toSize();
}

void DisclosureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The chevron, 10 square, centred in the first 14 points.
    const QPointF centre(7, height() / 2.0);
    QPainterPath chevron;
    // Checked, the chevron points down; unchecked, the same shape points right, with the x and y
    // offsets swapped.
    if (isChecked()) {
        chevron.moveTo(centre + QPointF(-4, -2));
        chevron.lineTo(centre + QPointF(0, 2));
        chevron.lineTo(centre + QPointF(4, -2));
    } else {
        chevron.moveTo(centre + QPointF(-2, -4));
        chevron.lineTo(centre + QPointF(2, 0));
        chevron.lineTo(centre + QPointF(-2, 4));
    }
    painter.setPen(QPen(Palette::inkSecondary(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
    painter.setPen(Palette::ink());
    painter.setFont(font());
    painter.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     text());
    if (showsFocusRing()) {
        painter.setPen(QPen(Palette::accent(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

SymbolButton::SymbolButton(const QString& symbol, Shade colour, int symbolSize, QWidget* parent)
    : WithFocusRing(parent) {
    // The icon keeps the shade and not a finished picture, so its colour is worked out at each
    // paint.
    setIcon(symbolIcon(symbol, colour));
    setIconSize({symbolSize, symbolSize});
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Six pixels on each side of the symbol: one of 18 makes a button of 30.
QSize SymbolButton::sizeHint() const { return iconSize() + QSize(12, 12); }

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The rounded patch behind the symbol appears only while the button is held down.
    if (isDown()) {
        QPainterPath shape;
        shape.addRoundedRect(area, 8, 8);
        painter.fillPath(shape, Palette::sunken());
    }
    const QRect symbol(QPoint((width() - iconSize().width()) / 2, (height() - iconSize().height()) / 2), iconSize());
    icon().paint(&painter, symbol);
    if (showsFocusRing()) {
        painter.setPen(QPen(Palette::accent(), 2));
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 7, 7);
    }
}

}  // namespace talvane

/*
 * Sets the look of the standard controls through four layers: a style on top of Fusion, the
 * application font, a palette and a style sheet. installKitLook applies them in turn and listens
 * to AppearanceNotice, so that palette and style sheet are made again when light and dark change.
 * The colours are read from Palette at the moment a palette or sheet is built; a sheet made
 * earlier keeps its old colours until it is replaced.
 */
#include "kit/kit_look.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "kit/brand_card.hpp"
#include "kit/palette.hpp"
#include "kit/scroll_area.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

// HexRgb writes #rrggbb and drops any transparency.
QString hex(const QColor& colour) { return colour.name(QColor::HexRgb); }

// The application's default text: the kit's sans face at the size of body text.
QFont applicationFont() { return Typeface::sans(14, QFont::Normal); }

// The standard controls' colours where a style sheet does not reach (default label text,
// placeholders, selections). The window colour stays the desktop's: it is how the appearance is
// told (`Palette::appearance`), so a light/dark switch of the desktop still shows.
void applyKitPalette() {
    // Starting from the current palette keeps the roles that are not set below.
    QPalette palette = QApplication::palette();
    const auto set = [&palette](QPalette::ColorRole role, const QColor& colour) {
        palette.setColor(QPalette::All, role, colour);
    };
    set(QPalette::WindowText, Palette::ink());
    set(QPalette::Base, Palette::surface());
    set(QPalette::AlternateBase, Palette::sunken());
    set(QPalette::Text, Palette::ink());
    set(QPalette::Button, Palette::surface());
    set(QPalette::ButtonText, Palette::ink());
    set(QPalette::PlaceholderText, Palette::inkSecondary());
    set(QPalette::Highlight, Palette::accent());
    set(QPalette::HighlightedText, Qt::white);
    set(QPalette::ToolTipBase, Palette::surface());
    set(QPalette::ToolTipText, Palette::ink());
    set(QPalette::Link, Palette::accentText());
    // These must follow the calls above, which write the same roles for all colour groups, the
    // disabled one included.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Palette::inkTertiary());
    palette.setColor(QPalette::Disabled, QPalette::Text, Palette::inkTertiary());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::inkTertiary());
    // Setting an equal palette would send palette events through the application for nothing.
    if (palette != QApplication::palette()) QApplication::setPalette(palette);
}

}  // namespace

QString kitStyleSheet() {
    QString sheet = QStringLiteral(R"(
QComboBox { background: {surface}; color: {ink}; border: 1px solid {inkTertiary}; border-radius: 10px; padding: 5px 28px 5px 10px; min-height: 24px; }
QComboBox:on, QComboBox:focus { border-color: {accent}; }
QComboBox:disabled { color: {inkTertiary}; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 26px; border: none; }
QComboBox QAbstractItemView { background: {surface}; color: {ink}; border: 1px solid {line}; padding: 4px; outline: 0; selection-background-color: {accent}; selection-color: white; }
QLineEdit { background: {surface}; color: {ink}; border: 1px solid {inkTertiary}; border-radius: 10px; padding: 6px 10px; min-height: 22px; selection-background-color: {accent}; selection-color: white; }
QLineEdit:focus { border-color: {accent}; }
QLineEdit:disabled { color: {inkTertiary}; }
QLineEdit[frame="false"] { background: transparent; border: none; padding: 0; min-height: 0; }
QPlainTextEdit, QTextEdit { background: {sunken}; color: {ink}; border: 1px solid {line}; border-radius: 10px; padding: 6px; selection-background-color: {accent}; selection-color: white; }
QPushButton { background: {surface}; color: {ink}; border: 1px solid {inkTertiary}; border-radius: 12px; padding: 7px 14px; min-height: 20px; font-weight: 600; min-width: 48px; }
QPushButton:pressed { background: {sunken}; }
QPushButton:disabled { color: {inkTertiary}; }
QPushButton:focus { border-color: {accent}; }
QMessageBox, QDialog { background: {background}; }
QMessageBox QLabel, QDialog QLabel { color: {ink}; }
QMenu { background: {surface}; color: {ink}; border: 1px solid {line}; border-radius: 10px; padding: 5px; }
QMenu::item { padding: 6px 22px 6px 22px; border-radius: 6px; }
QMenu::item:selected { background: {accent}; color: white; }
QMenu::item:disabled { color: {inkTertiary}; }
QMenu::separator { height: 1px; background: {line}; margin: 4px 8px; }
QToolTip { background: {surface}; color: {ink}; border: 1px solid {line}; padding: 4px 6px; }
QProgressBar { background: {sunken}; border: none; border-radius: 3px; max-height: 6px; min-height: 6px; color: transparent; }
QProgressBar::chunk { background: {accent}; border-radius: 3px; }
QScrollBar:vertical { background: transparent; width: {bar}px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: {bar}px; margin: 0; }
QScrollBar::handle { background: {inkTertiary}; border-radius: 3px; }
QScrollBar::handle:vertical { margin-left: 4px; min-height: 32px; }
QScrollBar::handle:horizontal { margin-top: 4px; min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
    // The braces belong to the names, so replacing {ink} cannot damage {inkTertiary}. The rules'
    // own braces have a space after them and match none of these names.
    const std::pair<const char*, QString> values[] = {
        {"{surface}", hex(Palette::surface())},         {"{sunken}", hex(Palette::sunken())},
        {"{ink}", hex(Palette::ink())},                 {"{inkTertiary}", hex(Palette::inkTertiary())},
        {"{line}", hex(Palette::line())},               {"{accent}", hex(Palette::accent())},
        {"{background}", hex(Palette::background())},   {"{bar}", QString::number(SlimScrollBar::thickness)},
    };
    for (const auto& [name, value] : values) sheet.replace(QLatin1String(name), value);
    return sheet;
}

// Fills in the groove, the part before the handle and the handle's border, in that order. The
// handle is 16 pixels plus a border of 1 on both sides, 18 in all; the margin of -7 lets it stand
// out above and below the 4-pixel groove, as 4 + 2 * 7 = 18. The colours are fixed in the returned
// text, so a caller has to ask again after a change of appearance.
QString sliderStyleSheet(const QColor& fill) {
    return QStringLiteral(
               "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
               "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
               "QSlider::handle:horizontal { background: white; border: 1px solid %3; width: 16px; height: 16px;"
               " margin: -7px 0; border-radius: 8px; }")
        .arg(hex(Palette::sunken()), hex(fill), hex(Palette::inkTertiary()));
}

// The proxy takes ownership of the Fusion style and passes on whatever is not overridden here.
KitStyle::KitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QRect KitStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    // Layouts align and space a card by this rectangle. Taking the shadow's room off the bottom
    // makes them measure from the card's visible edge, with the shadow falling into the gap.
    if (element == SE_FrameLayoutItem && qobject_cast<const BrandCard*>(widget))
        return option->rect.adjusted(0, 0, 0, -BrandCard::shadowRoom);
    return QProxyStyle::subElementRect(element, option, widget);
}

void KitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // Returns in either case, so Fusion's own focus rectangle is never drawn; the kit's ring
    // appears just when the option says that focus moved by keyboard.
    if (element == PE_FrameFocusRect) {
        if (option->state & State_KeyboardFocusChange) drawKitFocusRing(painter, QRectF(option->rect));
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void drawKitFocusRing(QPainter* painter, const QRectF& area, qreal radius) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Palette::accent(), 2));
    // A pen 2 wide reaches 1 to each side of its path, so the inset keeps the stroke inside the
    // area. The radius is capped at half the ring's height: an area 20 high leaves a ring of 18
    // and a radius of at most 9.
    const QRectF ring = area.adjusted(1, 1, -1, -1);
    painter->drawRoundedRect(ring, std::min(radius, ring.height() / 2), std::min(radius, ring.height() / 2));
    painter->restore();
}

void installKitLook(QApplication& application) {
    // The application takes ownership of the style.
    QApplication::setStyle(new KitStyle);
    QApplication::setFont(applicationFont());
    applyKitPalette();
    application.setStyleSheet(kitStyleSheet());
    // Style and font don't depend on the appearance and stay. applyKitPalette leaves the window
    // colour alone, from which the appearance is told, so this refresh cannot set off another
    // switch. With the application as context, the connection ends when it does.
    QObject::connect(&AppearanceNotice::instance(), &AppearanceNotice::changed, &application, [&application] {
        applyKitPalette();
        application.setStyleSheet(kitStyleSheet());
    });
}

}  // namespace talvane

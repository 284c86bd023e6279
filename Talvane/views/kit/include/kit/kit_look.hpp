#pragma once

// The kit's look for the platform's standard controls, in one place: the combo boxes, text
// fields, plain buttons, menus, message boxes, tooltips, progress bars and scroll bars that sit
// beside the kit's own drawn controls take the same colours, corners and padding from `Palette`
// and `Typeface`, the application's font is the kit's sans face, and all of it follows a
// light/dark change while running.

#include <QProxyStyle>
#include <QRectF>
#include <QString>

class QApplication;
class QPainter;

namespace talvane {

// The style sheet for the standard controls in the present appearance.
QString kitStyleSheet();
// A slider's own style sheet: the kit's track and knob, the part before the knob in `fill`.
QString sliderStyleSheet(const QColor& fill);

// The platform's style with the kit's departures: a card's shadow lies outside its layout
// footprint, so cards stand the stated distance apart, edge to edge; and a standard control's
// focus ring is the kit's (rounded, in the accent, only after keyboard focus), never the
// platform's square box.
class KitStyle : public QProxyStyle {
    Q_OBJECT
  public:
    KitStyle();
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// The kit's focus ring: 2 points of the accent just inside `area`, its corners rounded.
void drawKitFocusRing(QPainter* painter, const QRectF& area, qreal radius = 6);

// Gives the application the kit's look: call once, after the typefaces are registered and before
// the first window is made.
void installKitLook(QApplication& application);

}  // namespace talvane

#include "kit/palette.hpp"

#include "kit/text_parts.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace talvane {
namespace {

std::optional<Appearance> appearanceOverride;

QColor adaptive(QRgb light, QRgb dark) {
    return QColor::fromRgb(Palette::appearance() == Appearance::Dark ? dark : light);
}

}  // namespace

Appearance Palette::appearance() {
    if (appearanceOverride) return *appearanceOverride;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

void Palette::setAppearanceOverride(std::optional<Appearance> appearance) {
    appearanceOverride = appearance;
    if (QCoreApplication::instance()) AppearanceNotice::instance().check();
}

namespace {

// The desktop's light/dark switch arrives as a new application palette.
class PaletteWatch : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
            AppearanceNotice::instance().check();
        return false;
    }
};

}  // namespace

AppearanceNotice& AppearanceNotice::instance() {
    static AppearanceNotice* notice = new AppearanceNotice;
    return *notice;
}

AppearanceNotice::AppearanceNotice() : last_(Palette::appearance()) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        setParent(app);
        app->installEventFilter(new PaletteWatch(this));
    }
}

void AppearanceNotice::check() {
    const Appearance now = Palette::appearance();
    if (now == last_) return;
    last_ = now;
    // The kit's look first (its style sheet polishes every control again, and a control gets back
    // the palette it had when it was first polished), then the texts the views gave a colour.
    emit changed();
    recolourTexts();
    // Everything the views paint themselves reads the palette as it paints.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

QColor Palette::background() { return adaptive(0xF4F1EA, 0x0E0E0C); }
QColor Palette::surface() { return adaptive(0xFFFFFF, 0x1A1A17); }
QColor Palette::sunken() { return adaptive(0xE9E4D8, 0x050504); }
QColor Palette::ink() { return adaptive(0x111110, 0xF4F1EA); }
QColor Palette::inkSecondary() { return adaptive(0x5A564D, 0xA8A397); }
QColor Palette::inkTertiary() { return adaptive(0x857F73, 0x6B675D); }
QColor Palette::line() { return adaptive(0xD6D0C2, 0x2C2B27); }
QColor Palette::accent() { return adaptive(0x1E5BD0, 0x2563EB); }
QColor Palette::accentText() { return adaptive(0x1E5BD0, 0x6EA4FF); }
QColor Palette::accentSoft() { return adaptive(0xDCE7FB, 0x14254A); }
QColor Palette::redSoft() { return adaptive(0xFFE0EE, 0x3D1428); }
QColor Palette::green() { return adaptive(0x1F7A3A, 0x4CD47A); }
QColor Palette::red() { return adaptive(0xC4221A, 0xFF6B5E); }
QColor Palette::danger() { return QColor::fromRgb(0xC4221A); }

}  // namespace talvane

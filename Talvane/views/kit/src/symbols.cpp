/*
 * Turns symbol names into icons and pixmaps in a chosen colour. A picture comes from the desktop's
 * icon theme where a name is mapped and the theme has it, otherwise from an SVG in the resources,
 * and is then tinted. symbolIcon wraps this in an icon engine that draws on demand, symbolPixmap
 * renders once at a given size, and SymbolView shows one symbol as a widget. Both functions go
 * through hasSymbol first, which also registers the resources.
 */
#include "kit/symbols.hpp"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

// The drawings live in a static library, so their resource must be pulled in by hand.
static void initSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace talvane {
namespace {

// Theme icons whose meaning matches the symbol exactly; every other symbol is our own drawing.
const QHash<QString, QString>& themeNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("gearshape.fill"), QStringLiteral("emblem-system-symbolic")},
    };
    return names;
}

QString ownDrawing(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }

QPixmap tinted(QPixmap pixmap, const QColor& color) {
    QPainter painter(&pixmap);
    // SourceIn keeps the drawing's transparency and replaces its colours, so a black or grey
    // source gives the same result.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// Holds shades and resolves them at each drawing, so an icon made earlier takes on a changed
// colour the next time it is painted.
class SymbolEngine final : public QIconEngine {
  public:
    SymbolEngine(QString name, Shade color, Shade selected)
        : name_(std::move(name)), color_(color), selected_(selected) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Rendered in device pixels to stay sharp: a rectangle of 16 on a screen of ratio 2 gets a
        // pixmap of 32, drawn back at 16.
        QPixmap image = pixmap(rect.size() * ratio, mode, state);
        image.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QPixmap image(size);
        image.fill(Qt::transparent);
        const auto theme = themeNames().constFind(name_);
        if (theme != themeNames().constEnd() && QIcon::hasThemeIcon(*theme)) {
            QPainter painter(&image);
            QIcon::fromTheme(*theme).paint(&painter, image.rect());
        } else {
            QSvgRenderer renderer(ownDrawing(name_));
            QPainter painter(&image);
            renderer.render(&painter, QRectF(image.rect()));
        }
        // Active is the mode of an item under the pointer, which takes the second colour just as a
        // selected one does.
        const bool selected = mode == QIcon::Active || mode == QIcon::Selected;
        return tinted(image, (selected ? selected_ : color_).resolved());
    }

    QIconEngine* clone() const override { return new SymbolEngine(name_, color_, selected_); }

  private:
    QString name_;
    Shade color_;
    Shade selected_;
};

}  // namespace

bool hasSymbol(const QString& name) {
    // A static local runs its initialiser once, on the first call, so the resources are in place
    // before any drawing is looked up.
    static const bool initialised = (initSymbolResources(), true);
    (void)initialised;
    // Only the SVG counts: a name mapped to a theme icon but without a drawing is unknown too, and
    // gives a null icon or pixmap.
    return QFile::exists(ownDrawing(name));
}

QIcon symbolIcon(const QString& name, const Shade& color) {
    return symbolIcon(name, color, color);
}

QIcon symbolIcon(const QString& name, const Shade& color, const Shade& selectedColor) {
    if (!hasSymbol(name)) return {};
    return QIcon(new SymbolEngine(name, color, selectedColor));
}

QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    if (!hasSymbol(name)) return {};
    // Rounded to whole pixels: 17 at a ratio of 1.5 is 25.5 and becomes 26.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap image = SymbolEngine(name, color, color).pixmap(QSize(pixels, pixels), QIcon::Normal, QIcon::Off);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

SymbolView::SymbolView(QString name, Shade color, int size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(color) {
    setFixedSize(size, size);
    // Clicks pass through to the widget beneath, so a symbol laid on a button does not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::set(const QString& name, const Shade& color) {
    if (name == name_ && color == color_) return;
    name_ = name;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The shade is resolved here and not in set, so a plain repaint is enough to pick up a changed
    // colour.
    painter.drawPixmap(0, 0, symbolPixmap(name_, color_.resolved(), width(), devicePixelRatioF()));
}

}  // namespace talvane

#include "kit/text_parts.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include "kit/elided_label.hpp"

namespace talvane {
namespace {

const char* const textShadeProperty = "talvaneTextShade";
const char* const textInsetProperty = "talvaneTextInset";

void applyTextColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    if (p.color(QPalette::WindowText) == colour && p.color(QPalette::Text) == colour &&
        p.color(QPalette::ButtonText) == colour)
        return;
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    widget->setPalette(p);
}

// The style sheet polishes a widget again when it moves to another parent, and gives it back the
// palette and the margins it had at its first polish: a colour or an inset set since would be
// lost. The widgets the views colour or inset get them back at once.
class Keeper : public QObject {
  public:
    static Keeper& instance() {
        static Keeper* keeper = new Keeper;
        return *keeper;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::PaletteChange) {
            if (const auto shade = textColourOf(widget)) applyTextColour(widget, shade->resolved());
        }
        // The style sheet sets the old margins after its StyleChange; they are put right at once.
        if (event->type() == QEvent::ContentsRectChange) {
            const QVariant inset = widget->property(textInsetProperty);
            if (inset.isValid() && widget->contentsMargins() != inset.value<QMargins>())
                widget->setContentsMargins(inset.value<QMargins>());
        }
        return false;
    }
};

class Hairline : public QFrame {
  public:
    Hairline() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::line()); }
};

}  // namespace

void setTextColour(QWidget* widget, const Shade& colour) {
    widget->installEventFilter(&Keeper::instance());
    widget->setProperty(textShadeProperty, QVariant::fromValue(colour));
    applyTextColour(widget, colour.resolved());
}

void setTextInset(QWidget* label, const QMargins& inset) {
    label->installEventFilter(&Keeper::instance());
    label->setProperty(textInsetProperty, QVariant::fromValue(inset));
    label->setContentsMargins(inset);
}

void recolourTexts() {
    for (QWidget* widget : QApplication::allWidgets())
        if (const auto shade = textColourOf(widget); shade && shade->followsAppearance())
            applyTextColour(widget, shade->resolved());
}

std::optional<Shade> textColourOf(const QWidget* widget) {
    const QVariant value = widget->property(textShadeProperty);
    if (!value.isValid()) return std::nullopt;
    return value.value<Shade>();
}

QLabel* plainLabel(const QString& text, const QFont& font, const Shade& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

ElidedLabel* elidedLabel(const QString& text, const QFont& font, const Shade& colour, QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setFont(font);
    setTextColour(label, colour);
    label->setFullText(text);
    return label;
}

QFrame* divider() { return new Hairline; }

int baselineDrop(const QFont& large, const QFont& small) {
    return std::max(0, QFontMetrics(large).ascent() - QFontMetrics(small).ascent());
}

}  // namespace talvane

/*
 * Builds small widgets and layouts out of kit parts: wrapped labels, combo boxes, layouts without
 * margins, section headers, warning banners and a painted switch. The larger builders call the
 * smaller ones, so the text of a header's introduction, a card explanation or a banner comes from
 * wrappingLabel. The builders that take no parent return an unowned widget, which the caller has
 * to place in a layout or under a parent.
 */
#include "shared/view_parts.hpp"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/kit_look.hpp"
#include "kit/palette.hpp"
#include "kit/picker.hpp"
#include "kit/rounded_fill.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"

namespace talvane::shared_view {

namespace {
// Nested box layouts do not always ask a wrapped label for its height at the width it finally
// gets; the label asks for that height itself once it knows its width, so it is never cut.
class WrappingLabel : public QLabel {
  public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        const QSize natural = QLabel::sizeHint();
        // Until a resize has set fitted_, the label's ordinary hint stands; after that only the
        // height is replaced.
        return fitted_ > 0 ? QSize(natural.width(), fitted_) : natural;
    }

  protected:
    // Raising the minimum height can bring another resize. The comparison with fitted_ ends that
    // exchange, because the same width asks for the same height again. A wider label needs fewer
    // lines, so the minimum can also come down.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const int needed = heightForWidth(width());
        if (needed <= 0 || needed == fitted_) return;
        fitted_ = needed;
        setMinimumHeight(needed);
        updateGeometry();
    }

  private:
    int fitted_ = 0;
};
}  // namespace

QLabel* wrappingLabel(const QString& text, const QFont& font, const Shade& colour, QWidget* parent) {
    auto* label = new WrappingLabel(parent);
    // Set before the text, so markup in the text shows as typed characters.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColour(label, colour);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QComboBox* picker(const QString& accessibleName, const QFont& font) {
    auto* box = new Picker;
    box->setAccessibleName(accessibleName);
    box->setFont(font);
    // The width hint comes from six characters, not from the longest item, so a long entry cannot
    // push the layout wider; the Expanding policy then takes what room there is.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(6);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Without an owner the layout has to be nested in another layout or set on a widget, which then
// owns it.
QVBoxLayout* column(int spacing) { return column(nullptr, spacing); }

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* sectionHeader(const QString& number, const QString& word, const QString& title, const QString& intro) {
    auto* header = new QWidget;
    auto* layout = column(header, 12);
    layout->addWidget(new Eyebrow(number, word), 0, Qt::AlignLeft);
    layout->addWidget(plainLabel(title, Typeface::display(44, QFont::Black), Palette::ink));
    // An empty introduction adds no label, which would otherwise leave a gap of 12 under the
    // title.
    if (!intro.isEmpty()) {
        QLabel* text = wrappingLabel(intro, Typeface::sans(17, QFont::Normal), Palette::inkSecondary);
        text->setMaximumWidth(680);
        layout->addWidget(text);
    }
    return header;
}

namespace {
class Banner : public QWidget {
  public:
    explicit Banner(const QString& text) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(8);
        layout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Palette::red, 16), 0,
                          Qt::AlignTop);
        text_ = wrappingLabel(text, Typeface::sans(14, QFont::DemiBold), Palette::red);
        layout->addWidget(text_, 1);
    }
    QLabel* text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent*) override { paintRoundedFill(this, 12, Palette::redSoft()); }

  private:
    QLabel* text_;
};
}  // namespace

QWidget* warningBanner(const QString& text) { return new Banner(text); }

// The label is a child of the banner, so the second pointer is good only while the banner lives.
ChangingBanner changingWarningBanner() {
    auto* banner = new Banner(QString());
    return {banner, banner->text()};
}

// Reads the enabled state once and does not watch it, so call it again after each change. Setting
// a null effect deletes the old one, and an effect already present on a disabled button is kept,
// so repeated calls do not pile up.
void dimWhenDisabled(QWidget* button) {
    if (button->isEnabled()) {
        button->setGraphicsEffect(nullptr);
    } else if (!button->graphicsEffect()) {
        auto* effect = new QGraphicsOpacityEffect(button);
        effect->setOpacity(0.45);
        button->setGraphicsEffect(effect);
    }
}

QLabel* cardTitle(const QString& text) { return plainLabel(text, Typeface::display(22, QFont::Bold), Palette::ink); }

QLabel* cardExplanation(const QString& text) {
    return wrappingLabel(text, Typeface::sans(14, QFont::Normal), Palette::inkSecondary);
}

Switch::Switch(const QString& accessibleName, QWidget* parent) : WithFocusRing(parent) {
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Switch::showValue(bool on) {
    // Keeps toggled from being emitted, so showing a value is not taken for a user's change.
    const QSignalBlocker block(this);
    setChecked(on);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, 1, 42, 24);
    QPainterPath shape;
    shape.addRoundedRect(track, 12, 12);
    p.fillPath(shape, isChecked() ? Palette::green() : Palette::line());
    // The track runs from x 1 to 43. Off, the knob spans 3 to 23; on, 21 to 41, which leaves 2 at
    // either end.
    const qreal x = isChecked() ? track.right() - 22 : track.left() + 2;
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(x, track.top() + 2, 20, 20));
    if (showsFocusRing()) drawKitFocusRing(&p, QRectF(rect()), 13);
}

}  // namespace talvane::shared_view

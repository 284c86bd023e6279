/*
 * Draws the small controls of the setup views and holds the helpers that keep outside text plain
 * in labels, tooltips, buttons and menus. The chip flow and the segmented picker report a click by
 * signal and change their look only when the owner hands them new values, whereas the check row
 * toggles itself. The chip flow keeps its chips by key, so an update reuses existing widgets. One
 * placement routine serves both measuring and moving the chips, which keeps the height given to
 * the layout in step with what is drawn.
 */
#include "setup/setup_widgets.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QtMath>

#include "kit/brand_card.hpp"
#include "kit/palette.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"

namespace talvane::setup_view {
namespace {

// These sizes are used for measuring, painting and placing alike, so a change here keeps the three
// in agreement.
constexpr int chipHeight = 30;
constexpr int chipSpacing = 8;
constexpr qreal dotSize = 8;
constexpr qreal dotGap = 6;
// A name longer than this is shortened in its chip, so one party cannot push a row out of view.
constexpr qreal longestChipText = 220;

// The selected weight is wider than the normal one, so measuring and painting must both ask for
// the font with the current selection.
QFont chipFont(bool selected) {
    return Typeface::sans(13, selected ? QFont::DemiBold : QFont::Normal);
}

}  // namespace

SelectableChip::SelectableChip(QString key, qreal sidePadding, QWidget* parent)
    : QAbstractButton(parent), key_(std::move(key)), sidePadding_(sidePadding) {
    setCursor(Qt::PointingHandCursor);
    // Focus by Tab only: clicking a chip does not take the keyboard focus from a field the user is
    // typing in.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SelectableChip::setLook(const QString& text, std::optional<QColor> dot, bool selected) {
    // The flow calls this for each chip on every update, so an unchanged look returns before any
    // relayout or repaint.
    if (text == label_ && dot == dot_ && selected == selected_) return;
    // Kept apart from the button's own text, which would turn a "&" in a name into a shortcut.
    label_ = text;
    // The tooltip carries the full text, because the chip itself may show a shortened one.
    setPlainToolTip(this, text);
    setAccessibleName(text);
    // The button is not checkable, so assistive tools learn of the selection from this
    // description.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    dot_ = dot;
    selected_ = selected;
    // A new text, dot or font weight can change the width, so the layout has to ask for the size
    // again.
    updateGeometry();
    update();
}

QString SelectableChip::shownText() const {
    return QFontMetricsF(chipFont(selected_)).elidedText(label_, Qt::ElideRight, longestChipText);
}

// Adds padding on both sides, the shortened text and, with a dot, 14 for the dot and its gap. With
// padding 12 and a text of 40.2 that is 24 + 40.2 + 14 = 78.2, rounded up to 79 so the last letter
// is not cut.
QSize SelectableChip::sizeHint() const {
    const qreal textWidth = QFontMetricsF(chipFont(selected_)).horizontalAdvance(shownText());
    const qreal width = 2 * sidePadding_ + textWidth + (dot_ ? dotSize + dotGap : 0);
    return {qCeil(width), chipHeight};
}

void SelectableChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget. At height 30 the area is 29 high, and the radius of 14.5 makes the ends full half
    // circles.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = area.height() / 2;
    if (selected_) {
        QPainterPath shape;
        shape.addRoundedRect(area, radius, radius);
        painter.fillPath(shape, Palette::accentSoft());
    }
    painter.setPen(QPen(selected_ ? Palette::accent() : Palette::line(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(area, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(Palette::accent(), 2));
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    // Walks from left to right by the same padding, dot and gap that the size hint adds up; the
    // two must change together.
    qreal x = sidePadding_;
    if (dot_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*dot_);
        painter.drawEllipse(QRectF(x, (height() - dotSize) / 2, dotSize, dotSize));
        x += dotSize + dotGap;
    }
    painter.setFont(chipFont(selected_));
    painter.setPen(selected_ ? Palette::ink() : Palette::inkSecondary());
    painter.drawText(QRectF(x, 0, width() - x, height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
}

ChipFlow::ChipFlow(qreal sidePadding, QWidget* parent)
    : QWidget(parent), sidePadding_(sidePadding) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag the layout would not ask for a height that depends on the width, and
    // wrapped rows would get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Brings the chips in line with the items, in the items' order. Chips whose key is still present
// are reused and keep their focus, new keys get a new chip, and the rest are removed.
void ChipFlow::setItems(const std::vector<Item>& items) {
    std::vector<SelectableChip*> next;
    for (const Item& item : items) {
        SelectableChip* chip = this->chip(item.key);
        if (chip) {
            // Taking a reused chip out of the old list leaves only the vanished ones there after
            // the loop. It also means that a second item with the same key finds nothing and gets
            // its own chip.
            std::erase(chips_, chip);
        } else {
            chip = new SelectableChip(item.key, sidePadding_, this);
            // The key is captured by value because the item belongs to the caller and may be gone
            // when the click comes.
            connect(chip, &QAbstractButton::clicked, this,
                    [this, key = item.key] { emit toggled(key); });
            // A child added to a parent that is already visible stays hidden until it is shown.
            chip->show();
        }
        chip->setLook(item.text, item.dot, item.selected);
        next.push_back(chip);
    }
    // Chips of vanished keys go later: one may be the chip whose click led here.
    for (SelectableChip* gone : chips_) {
        // Hiding takes effect at once, while the deletion waits for the event loop.
        gone->hide();
        gone->deleteLater();
    }
    chips_ = std::move(next);
    updateGeometry();
    // Places the chips right away, since a flow whose size stays the same gets no resize event to
    // do it.
    place(width(), true);
}

SelectableChip* ChipFlow::chip(const QString& key) const {
    for (SelectableChip* chip : chips_)
        if (chip->key() == key) return chip;
    return nullptr;
}

// Fills rows from left to right and returns the height needed; it moves the chips only when asked
// to apply. For width 200 and chips of 90, 80 and 60, the second ends at 178 and fits, the third
// would end at 246 and wraps to y 38, so the height is 68.
int ChipFlow::place(int width, bool apply) const {
    int x = 0;
    int y = 0;
    for (SelectableChip* chip : chips_) {
        const QSize size = chip->sizeHint();
        // A chip at the start of a row never wraps, so one wider than the flow does not leave an
        // empty row above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += chipHeight + chipSpacing;
        }
        // A chip wider than the flow is cut to its width, with at least one pixel for a flow that
        // has no width yet.
        if (apply) chip->setGeometry(x, y, qMin(size.width(), qMax(width, 1)), chipHeight);
        x += size.width() + chipSpacing;
    }
    return chips_.empty() ? 0 : y + chipHeight;
}

int ChipFlow::heightForWidth(int width) const {
    return place(width, false);
}

// The preferred size has all chips in one row. The loop adds a spacing after each chip, so one is
// taken off again: 90 and 80 give 98 + 88 - 8 = 178. The lower bound covers an empty flow.
QSize ChipFlow::sizeHint() const {
    int width = 0;
    for (SelectableChip* chip : chips_) width += chip->sizeHint().width() + chipSpacing;
    return {qMax(0, width - chipSpacing), chips_.empty() ? 0 : chipHeight};
}

// The widest chip sets the minimum, so each chip can be shown whole on a row of its own.
QSize ChipFlow::minimumSizeHint() const {
    int widest = 0;
    for (SelectableChip* chip : chips_) widest = qMax(widest, chip->sizeHint().width());
    return {widest, chips_.empty() ? 0 : chipHeight};
}

void ChipFlow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(event->size().width(), true);
}

namespace {

class Segment : public QAbstractButton {
  public:
    Segment(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        // Segments under the same parent exclude one another, so checking one unchecks the segment
        // that was checked before.
        setAutoExclusive(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override {
        // Measured in the bold weight even when unchecked, so selecting a segment does not change
        // its size.
        return {
            qCeil(QFontMetricsF(Typeface::sans(13, QFont::DemiBold)).horizontalAdvance(text())) +
                20,
            28};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
        // An unchecked segment paints no background, so the picker's sunken track shows through.
        if (isChecked()) {
            painter.setPen(QPen(Palette::line(), 1));
            painter.setBrush(Palette::surface());
            painter.drawRoundedRect(area, 6, 6);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Palette::accent(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(area, 6, 6);
        }
        painter.setFont(Typeface::sans(13, isChecked() ? QFont::DemiBold : QFont::Normal));
        painter.setPen(isChecked() ? Palette::ink() : Palette::inkSecondary());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

}  // namespace

SegmentedPicker::SegmentedPicker(const QStringList& segments, int width, const QString& title,
                                 QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(title);
    setFixedSize(width, 32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    for (int i = 0; i < segments.size(); ++i) {
        auto* segment = new Segment(segments.at(i), this);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        row->addWidget(segment, 1);
        // The click has already checked the segment by now, so the old value is put back before
        // the signal goes out. The owner then calls setCurrent if it accepts the choice.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            // The picker shows the model's value: the click only reports.
            setCurrent(current_);
            emit picked(i);
        });
        segments_.push_back(segment);
    }
    setCurrent(0);
}

void SegmentedPicker::setCurrent(int index) {
    current_ = index;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        // Keeps the segment being set from sending its own toggled signal when the value comes
        // from code.
        const QSignalBlocker block(segments_[i]);
        segments_[i]->setChecked(static_cast<int>(i) == index);
    }
    update();
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::sunken());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

CheckRow::CheckRow(const QString& title, const QFont& font, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(font);
    setAccessibleName(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CheckRow::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The box takes 16 and the gap 8, which is the 24 where painting starts the text; 2 more are
    // spare. A text of 50.3 gives 75 + 2 = 77.
    return {qCeil(16 + 8 + metrics.horizontalAdvance(text())) + 2,
            qMax(20, qCeil(metrics.height()))};
}

void CheckRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1.5, (height() - 16) / 2.0 + 0.5, 15, 15);
    // Focus shows as a thicker border on the box, not as a ring around the row.
    painter.setPen(
        QPen(isChecked() ? Palette::accent() : Palette::inkTertiary(), hasFocus() ? 2 : 1));
    painter.setBrush(isChecked() ? Palette::accent() : Palette::surface());
    painter.drawRoundedRect(box, 4, 4);
    if (isChecked()) {
        QPainterPath tick;
        tick.moveTo(box.left() + 3.5, box.center().y());
        tick.lineTo(box.left() + 6.5, box.bottom() - 4);
        tick.lineTo(box.right() - 3.5, box.top() + 4);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    painter.setPen(Palette::ink());
    painter.drawText(QRectF(24, 0, width() - 24, height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

QLabel* makeLabel(const QString& text, const QFont& font, const Shade& colour, bool wraps) {
    QLabel* label = plainLabel(text, font, colour);
    label->setWordWrap(wraps);
    return label;
}

QLabel* makeWrappedLabel(const QString& text, const QFont& font, const Shade& colour, int maxWidth) {
    auto* label = new WrappedLabel(text);
    // Plain text format shows markup in a name as typed characters. The label has no parent yet,
    // so the caller must put it in a layout.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setMaximumWidth(maxWidth);
    setTextColour(label, colour);
    return label;
}

// Shows the text shortened to the given width, while the accessible name keeps it whole. Two long
// names can shorten to the same visible text, which is why the full text is compared separately
// before returning early.
void setButtonText(QAbstractButton* button, const QString& text, const QFont& font,
                   qreal maxWidth) {
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, maxWidth);
    if (button->text() != shown) {
        button->setText(shown);
        button->setShortcut(QKeySequence());  // a "&" in a name is no shortcut
    }
    if (button->accessibleName() == text && button->shortcut().isEmpty()) return;
    button->setShortcut(QKeySequence());
    button->setAccessibleName(text);
    button->updateGeometry();
    button->update();
}

void fillWidth(BrandCard* card) {
    // An empty item that wants to expand makes the card's content ask for the full width, even
    // when its other widgets are narrow.
    card->content()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed));
}

QString eyebrowText(const QString& text, qreal maxWidth) {
    // Measured in capitals and with the letter spacing, since both widen the text and would
    // otherwise let it overrun the limit.
    QFont font = Typeface::mono(12, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.7);
    return QFontMetricsF(font).elidedText(text.toUpper(), Qt::ElideRight, maxWidth);
}

// Qt guesses whether a tooltip is rich text. Wrapping it as rich text and escaping the content
// settles that, so a name with angle brackets appears as typed. An empty text stays empty, because
// the wrapper alone would count as a tooltip.
void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(text.isEmpty() ? QString()
                                      : QStringLiteral("<qt>") + text.toHtmlEscaped() +
                                            QStringLiteral("</qt>"));
}

SymbolButton* makeTrashButton(const QString& accessibleName) {
    auto* button = new SymbolButton(QStringLiteral("trash"), Palette::red, 18);
    button->setAccessibleName(accessibleName);
    setPlainToolTip(button, accessibleName);
    return button;
}

// Menus take a single "&" as a shortcut mark, so it is doubled: "R&D" is stored as "R&&D" and
// shown as "R&D".
QString menuTitle(const QString& text) {
    QString title = text;
    return title.replace(u'&', QStringLiteral("&&"));
}

void popUpBelow(QMenu* menu, QWidget* anchor) {
    // The popup call returns at once instead of waiting for a choice, so the menu must outlive the
    // caller's scope.
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

}  // namespace talvane::setup_view

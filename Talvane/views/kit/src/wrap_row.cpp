/*
 * Lays widgets out in a row that breaks into lines once the width is too small: trailing items sit
 * at the right edge of a shared line, or on lines below the leading ones. arrange() serves both
 * setGeometry(), which places the items, and heightForWidth(), which measures, so the height
 * promised matches the lines drawn. Item sizes come from size hints, and empty items, such as
 * hidden widgets, take neither room nor a gap. A shared line keeps the order of adding, so leading
 * items must be added before trailing ones.
 */
#include "kit/wrap_row.hpp"

#include <QWidget>

namespace talvane {

WrapRow::WrapRow(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapRow::~WrapRow() {
    // The layout owns the item wrappers; deleting one leaves its widget to the widget's parent.
    for (const Entry& entry : entries_) delete entry.item;
}

void WrapRow::addLeading(QWidget* widget) {
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), false});
    invalidate();
}

void WrapRow::addTrailing(QWidget* widget) {
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), true});
    invalidate();
}

void WrapRow::addItem(QLayoutItem* item) { entries_.push_back({item, false}); }

int WrapRow::count() const { return static_cast<int>(entries_.size()); }

QLayoutItem* WrapRow::itemAt(int index) const {
    return index >= 0 && index < count() ? entries_[static_cast<std::size_t>(index)].item : nullptr;
}

// Ownership of the item passes to the caller, since an erased entry is no longer reached by the
// destructor.
QLayoutItem* WrapRow::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = entries_[static_cast<std::size_t>(index)].item;
    entries_.erase(entries_.begin() + index);
    return item;
}

int WrapRow::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width, 0).marginsRemoved(m), false) + m.top() + m.bottom();
}

QSize WrapRow::sizeHint() const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty()) continue;
        const QSize hint = entry.item->sizeHint();
        // The gap is added before an item once one has been counted: widths 50, 80 and 60 with a
        // gap of 12 give 50 + 92 + 72 = 214.
        width += hint.width() + (shown++ ? horizontal_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width, height).grownBy(m);
}

QSize WrapRow::minimumSize() const {
    // As narrow as the widest item; the height follows the width.
    int width = 0;
    for (const Entry& entry : entries_)
        if (!entry.item->isEmpty()) width = std::max(width, entry.item->sizeHint().width());
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), heightForWidth(width + m.left() + m.right())};
}

void WrapRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

int WrapRow::arrange(const QRect& rect, bool place) const {
    std::vector<const Entry*> shown;
    for (const Entry& entry : entries_)
        if (!entry.item->isEmpty()) shown.push_back(&entry);
    if (shown.empty()) return 0;
    // sizeHint() includes the margins while rect has already lost them, so they come off before
    // the comparison.
    const int oneLine = sizeHint().width() - contentsMargins().left() - contentsMargins().right();
    // Lines of items; in one line the trailing run is pushed to the trailing edge.
    std::vector<std::vector<const Entry*>> lines;
    if (oneLine <= rect.width()) {
        lines.push_back(shown);
    } else {
        for (const bool trailing : {false, true}) {
            int used = 0;
            bool opened = false;
            for (const Entry* entry : shown) {
                if (entry->trailing != trailing) continue;
                const int w = entry->item->sizeHint().width();
                // The first item of a pass opens a line even when it is wider than rect; it then
                // overflows that line instead of leaving an empty one above.
                if (!opened || used + horizontal_ + w > rect.width()) {
                    lines.emplace_back();
                    used = w;
                    opened = true;
                } else {
                    used += horizontal_ + w;
                }
                lines.back().push_back(entry);
            }
        }
    }
    int y = rect.top();
    for (std::size_t l = 0; l < lines.size(); ++l) {
        int lineHeight = 0;
        for (const Entry* entry : lines[l]) lineHeight = std::max(lineHeight, entry->item->sizeHint().height());
        if (place) {
            int trailingWidth = 0;
            for (const Entry* entry : lines[l])
                if (entry->trailing && lines.size() == 1) trailingWidth += entry->item->sizeHint().width() + horizontal_;
            int x = rect.left();
            bool pushed = false;
            for (const Entry* entry : lines[l]) {
                const QSize hint = entry->item->sizeHint();
                if (entry->trailing && lines.size() == 1 && !pushed) {
                    // QRect::right() is the last column inside, hence the + 1. With trailing
                    // widths 80 and 60, gap 12 and a rect from 0 to 300 wide, trailingWidth is 164
                    // and x starts at 300 - 152 = 148, so the last item ends at the edge.
                    x = rect.right() + 1 - (trailingWidth - horizontal_);
                    pushed = true;
                }
                entry->item->setGeometry(QRect(x, y + (lineHeight - hint.height()) / 2, hint.width(), hint.height()));
                x += hint.width() + horizontal_;
            }
        }
        // The vertical gap falls between lines only; heights 36 and 44 with a gap of 8 make 88.
        y += lineHeight + (l + 1 < lines.size() ? vertical_ : 0);
    }
    return y - rect.top();
}

}  // namespace talvane

/*
 * Lays items out in equal columns and breaks them into fewer columns when they would get narrower
 * than the widest minimum among them. arrange does the work for both questions a parent asks:
 * heightForWidth runs it without placing anything, and setGeometry runs it again to place the
 * items, so the measured and the real heights agree.
 */
#include "kit/side_by_side.hpp"

namespace talvane {
namespace {

int heightAt(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

SideBySide::SideBySide(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

SideBySide::~SideBySide() { qDeleteAll(items_); }

void SideBySide::addItem(QLayoutItem* item) { items_.push_back(item); }
int SideBySide::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* SideBySide::itemAt(int index) const { return index >= 0 && index < count() ? items_[index] : nullptr; }
// The caller owns the item taken out; those still held are deleted with the layout.
QLayoutItem* SideBySide::takeAt(int index) { return index >= 0 && index < count() ? items_.takeAt(index) : nullptr; }

int SideBySide::shareAt(int width, int columns) const { return (width - gap_ * (columns - 1)) / columns; }

int SideBySide::columnsAt(int width) const {
    int least = 0;
    for (QLayoutItem* item : items_) least = std::max(least, item->minimumSize().width());
    // Columns are halved, rounding up, until a share is wide enough: five items try 5, 3, 2, then
    // 1. Four items with a least width of 200 and a gap of 10 in a width of 500 get 117 each in
    // four columns, which is too little, and 245 in two, which fits.
    for (int columns = count(); columns > 1; columns = (columns + 1) / 2)
        if (shareAt(width, columns) >= least) return columns;
    return 1;
}

int SideBySide::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize SideBySide::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width + gap_ * std::max(0, count() - 1), height};
}

QSize SideBySide::minimumSize() const {
    // Stacked, the row is as narrow as its widest card's least width. The height follows the
    // width given (heightForWidth): asking here for the stacked height would make every
    // ancestor as tall as the narrowest arrangement, and a scroll area scroll through empty room.
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        width = std::max(width, item->minimumSize().width());
        height = std::max(height, item->minimumSize().height());
    }
    return {width, height};
}

void SideBySide::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the height used. A last row with fewer items keeps the same share, so its items line up
// with the columns above instead of stretching.
int SideBySide::arrange(const QRect& rect, bool place) const {
    if (items_.isEmpty()) return 0;
    const int columns = columnsAt(rect.width());
    const int share = columns == 1 ? rect.width() : shareAt(rect.width(), columns);
    int y = rect.top();
    for (int start = 0; start < count(); start += columns) {
        int tallest = 0;
        for (int i = start; i < std::min(count(), start + columns); ++i) {
            const int height = heightAt(items_[i], share);
            if (place)
                items_[i]->setGeometry(QRect(rect.left() + (i - start) * (share + gap_), y, share, height));
            tallest = std::max(tallest, height);
        }
        // The gap goes between rows only; after the last one it would add empty room to the
        // height.
        y += tallest + (start + columns < count() ? gap_ : 0);
    }
    return y - rect.top();
}

}  // namespace talvane

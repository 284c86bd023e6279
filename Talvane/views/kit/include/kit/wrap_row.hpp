#pragma once

// A row that wraps instead of cutting: its items stand on one line while they fit, vertically
// centred, the trailing ones pushed to the trailing edge; when the line is too narrow, the
// trailing items go onto lines of their own below the leading ones, and a run of items that still
// does not fit wraps item by item. Items keep their own size (a button is never squeezed).

#include <QLayout>
#include <vector>

namespace talvane {

class WrapRow : public QLayout {
    Q_OBJECT
  public:
    WrapRow(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~WrapRow() override;

    void addLeading(QWidget* widget);
    void addTrailing(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    // The row takes the whole width offered: its trailing items stand at the trailing edge.
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    struct Entry {
        QLayoutItem* item;
        bool trailing;
    };
    // Lays the items out in `rect` (or only measures, when `place` is false); returns the height.
    int arrange(const QRect& rect, bool place) const;
    std::vector<Entry> entries_;
    int horizontal_;
    int vertical_;
};

}  // namespace talvane

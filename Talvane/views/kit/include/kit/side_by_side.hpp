#pragma once

// Cards in equal columns that wrap when the row is too narrow for them: all side by side while an
// equal share of the width is at least every card's least width, else in half as many columns
// (four stat tiles two by two), and so on down to one card under the other. Cards keep their
// own heights; a row of cards is aligned at the top.

#include <QLayout>

namespace talvane {

class SideBySide : public QLayout {
    Q_OBJECT
  public:
    explicit SideBySide(int spacing, QWidget* parent = nullptr);
    ~SideBySide() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    // How many columns the cards stand in at `width`.
    int columnsAt(int width) const;

  private:
    int shareAt(int width, int columns) const;
    int arrange(const QRect& rect, bool place) const;
    QList<QLayoutItem*> items_;
    int gap_;
};

}  // namespace talvane
